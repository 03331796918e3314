// String, number and date helpers shared by the conversions.
//
// Text date: MM/DD/YY (characters 1-2 month, 4-5 day, 7-8 year). Packed date-time: the MS-DOS
// layout (bits 0-4 seconds/2, 5-10 minutes, 11-15 hours, 16-20 day, 21-24 month, 25-31 year-1980).
// Julian day number: 1970-01-01 is 2440588. Unix time: seconds since 1970-01-01 00:00, the
// value taken as if it were UTC, modulo 2^32. Case conversion touches only ASCII letters.
#ifndef TARPON_SUPPORT_STRINGS_H_
#define TARPON_SUPPORT_STRINGS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarpon {

// Strings built in memory hold at most this many characters.
constexpr size_t kShortStringMax = 255;

// Concatenates the parts, cut at 255 characters (paths and names are short strings).
std::string ShortCat(std::initializer_list<std::string_view> parts);

struct DateTime {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

int32_t JulianDayNumber(int32_t year, int32_t month, int32_t day);
// The current local date and time by platform's clock, packed.
uint32_t CurrentDosDateTime(Platform& platform);
uint32_t PackDosDateTime(const DateTime& t);
DateTime UnpackDosDateTime(uint32_t v);
int32_t DateTextToJulian(std::string_view text);
bool IsValidDateText(std::string_view text);
uint32_t DateTimeToUnix(const DateTime& t);
uint32_t DosDateTimeToUnix(uint32_t v);

std::string LowerText(std::string_view text);
std::string UpperText(std::string_view text);
char LowerChar(char c);
char UpperChar(char c);
std::string IntToText(int64_t value);
// 0 for any text that is not a number.
int32_t TextToInt(std::string_view text);
std::string StripLeading(std::string_view text, char c);
std::string StripTrailing(std::string_view text, char c);
std::string StripBoth(std::string_view text, char c);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_STRINGS_H_
