/*
 * Converts dates between calendar fields, packed DOS values, text, Julian days and Unix seconds,
 * and parses, trims and recases text. The functions share no state and build on one another: a
 * packed date reaches Unix time by being unpacked and turned into a day number, while a text date
 * is cut into fixed fields that TextToInt parses. Since TextToInt yields 0 for bad input, the text
 * date functions see an unreadable field as zero.
 */
#include "support/strings.h"

#include "platform/platform.h"

namespace tarpon {

std::string ShortCat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (out.size() >= kShortStringMax) break;
    // Cuts the part that crosses the limit: after 250 characters, a part of 10 adds its first 5.
    // The size never passes the limit, so the subtraction cannot wrap.
    out.append(p.substr(0, kShortStringMax - out.size()));
  }
  return out;
}

int32_t JulianDayNumber(int32_t year, int32_t month, int32_t day) {
  // Counts the year from March, so a leap day falls at its end: January 1970 becomes month 10 of
  // 1969.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  month -= 3;
  int64_t c = year / 100;
  int64_t y = year % 100;
  return static_cast<int32_t>((146097 * c) / 4 + (1461 * y) / 4 + (153 * month + 2) / 5 + day + 1721119);
}

uint32_t PackDosDateTime(const DateTime& t) {
  // Years wrap modulo 128, so 2108 packs as 1980. The other fields are not masked and must be in
  // range. Halving drops odd seconds: 45 is stored as 22 and unpacks as 44.
  return (static_cast<uint32_t>((t.Year - 1980) & 127) << 25) | (static_cast<uint32_t>(t.Month) << 21) |
         (static_cast<uint32_t>(t.Day) << 16) | (static_cast<uint32_t>(t.Hour) << 11) |
         (static_cast<uint32_t>(t.Minute) << 5) | (static_cast<uint32_t>(t.Second) / 2);
}

DateTime UnpackDosDateTime(uint32_t v) {
  DateTime t;
  t.Second = static_cast<uint16_t>((v & 31) * 2);
  t.Minute = static_cast<uint16_t>((v >> 5) & 63);
  t.Hour = static_cast<uint16_t>((v >> 11) & 31);
  t.Day = static_cast<uint16_t>((v >> 16) & 31);
  t.Month = static_cast<uint16_t>((v >> 21) & 15);
  t.Year = static_cast<uint16_t>((v >> 25) + 1980);
  return t;
}

uint32_t CurrentDosDateTime(Platform& platform) {
  LocalTime now = platform.Now();
  DateTime t{static_cast<uint16_t>(now.Year), static_cast<uint16_t>(now.Month),
             static_cast<uint16_t>(now.Day),  static_cast<uint16_t>(now.Hour),
             static_cast<uint16_t>(now.Minute), static_cast<uint16_t>(now.Second)};
  return PackDosDateTime(t);
}

namespace {

// Characters [from, from + 2) of a text date (0-based), as far as they exist.
std::string_view DateField(std::string_view text, size_t from) {
  // substr throws when the start lies past the end, so short text gets an empty field instead.
  if (from >= text.size()) return {};
  return text.substr(from, 2);
}

}  // namespace

int32_t DateTextToJulian(std::string_view text) {
  int64_t m = TextToInt(DateField(text, 0));
  int64_t d = TextToInt(DateField(text, 3));
  int64_t y = TextToInt(DateField(text, 6));
  if (m == 0 && d == 0 && y == 0) return 0;
  // Two-digit years pivot at 40: 39 is 2039, 40 is 1940.
  int64_t year = y < 40 ? y + 2000 : y + 1900;
  // Division truncates toward zero, giving -1 for January and February and 0 for later months.
  int64_t t = (m - 14) / 12;
  return static_cast<int32_t>((1461 * (year + 4800 + t)) / 4 + (367 * (m - 2 - 12 * t)) / 12 -
                              (3 * ((year + 4900 + t) / 100)) / 4 + d - 32075);
}

// Checks only the ranges of month and day, so 02/31/99 passes. A negative field such as -1 becomes
// 255 and fails.
bool IsValidDateText(std::string_view text) {
  uint8_t m = static_cast<uint8_t>(TextToInt(DateField(text, 0)));
  uint8_t d = static_cast<uint8_t>(TextToInt(DateField(text, 3)));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

uint32_t DateTimeToUnix(const DateTime& t) {
  int64_t days = static_cast<int64_t>(JulianDayNumber(t.Year, t.Month, t.Day)) - 2440588;
  int64_t seconds = days * 86400 + int64_t{t.Hour} * 3600 + int64_t{t.Minute} * 60 + t.Second;
  return static_cast<uint32_t>(seconds);
}

uint32_t DosDateTimeToUnix(uint32_t v) { return DateTimeToUnix(UnpackDosDateTime(v)); }

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string IntToText(int64_t value) { return std::to_string(value); }

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Exceeds every base used, so the caller's digit test rejects the character.
  return 99;
}

}  // namespace

int32_t TextToInt(std::string_view text) {
  std::string s = StripBoth(text, ' ');
  // StripBoth removed only spaces; this also passes leading tabs.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  // A prefix after the sign selects the base: $1F, x1F and 0x1F are 31, %101 is 5 and &17 is 15.
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (i < s.size() && s[i] == '%') {
    base = 2, ++i;
  } else if (i < s.size() && s[i] == '&') {
    base = 8, ++i;
  }
  // Nothing is left after the sign or prefix, or the text was empty.
  if (i >= s.size()) return 0;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    int digit = DigitValue(s[i]);
    if (digit >= base) return 0;
    // Tests before multiplying, so value never wraps in 64 bits.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (negative) value = ~value + 1;
  // Keeps the low 32 bits: $FFFFFFFF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string StripLeading(std::string_view text, char c) {
  size_t i = 0;
  while (i < text.size() && text[i] == c) ++i;
  return std::string(text.substr(i));
}

std::string StripTrailing(std::string_view text, char c) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  return std::string(text.substr(0, n));
}

std::string StripBoth(std::string_view text, char c) { return StripTrailing(StripLeading(text, c), c); }

}  // namespace tarpon
