/*
 * Checks the conversions of dates, numbers and text against known results. Dates appear as text in
 * month/day/year form, as Julian day numbers, as packed DOS date-times and as Unix seconds, and
 * several tests tie two of these forms together. The number and string tests fix the handling of
 * odd input: unreadable numbers give 0, letter case changes for ASCII alone, and joined text is
 * cut at 255 bytes.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

TEST(JulianDayNumberTest, KnownDays) {
  EXPECT_EQ(JulianDayNumber(1970, 1, 1), 2440588);
  EXPECT_EQ(JulianDayNumber(2000, 1, 1), 2451545);
  // This day and the next differ by one, so 2000 counts as a leap year.
  EXPECT_EQ(JulianDayNumber(2000, 2, 29), 2451604);
  EXPECT_EQ(JulianDayNumber(2000, 3, 1), 2451605);
}

// A date as MM/DD/YY and the Julian day number expected for it.
struct DateTextCase {
  const char* text;
  int32_t julian;
};

TEST(DateTextToJulianTest, Table) {
  // Two-digit years below 40 belong to the 2000s and the others to the 1900s: 39 is 2039 and 40 is
  // 1940. The all-zero date and empty text give 0.
  const DateTextCase cases[] = {
      {"01/01/70", 2440588}, {"02/29/00", 2451604}, {"12/31/39", 2466154},
      {"01/01/40", 2429630}, {"00/00/00", 0},       {"", 0},
      {"03/01/00", 2451605}, {"12/31/99", 2451544},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTextToJulian(c.text), c.julian) << c.text;
  // A zero month alone does not make the result 0.
  EXPECT_NE(DateTextToJulian("00/01/00"), 0);
}

TEST(DateTextToJulianTest, AgreesWithJulianDayNumberForValidDates) {
  // The steps of 7 pass the change of century between 35 and 42. Days stop at 28, so each date
  // exists in every month.
  for (int y = 0; y < 100; y += 7) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= 28; d += 9) {
        char text[9];
        std::snprintf(text, sizeof text, "%02d/%02d/%02d", m, d, y);
        int year = y < 40 ? 2000 + y : 1900 + y;
        EXPECT_EQ(DateTextToJulian(text), JulianDayNumber(year, m, d)) << text;
      }
    }
  }
}

TEST(IsValidDateTextTest, Table) {
  // The day is held against 31 and not against the length of the month, so 02/31 passes.
  const std::pair<const char*, bool> cases[] = {
      {"02/31/99", true}, {"13/01/99", false}, {"00/10/99", false}, {"10/32/99", false},
      {"12/31/99", true}, {"01/01/00", true},  {"", false},         {"1/", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidDateText(text), valid) << text;
}

TEST(DosDateTimeTest, ToUnix) {
  // The upper half, 0x586F, holds year 44 after 1980, month 3 and day 15. The lower half, 0x6DAF,
  // holds 13 hours, 45 minutes and 15 two-second units: 2024-03-15 13:45:30.
  EXPECT_EQ(DosDateTimeToUnix(0x586F6DAFu), 1710510330u);
  // Month 0 and day 0 of 1980 count backwards to 30 November 1979, 32 days before the first proper
  // date below.
  EXPECT_EQ(DosDateTimeToUnix(0), 312768000u);
  EXPECT_EQ(DosDateTimeToUnix(PackDosDateTime({1980, 1, 1, 0, 0, 0})), 315532800u);
}

TEST(DosDateTimeTest, PackRoundTripHalvesSeconds) {
  // The odd second 31 is stored as 15 units of two seconds and comes back as 30.
  DateTime t{2024, 3, 15, 13, 45, 31};
  EXPECT_EQ(PackDosDateTime(t), 0x586F6DAFu);
  DateTime back = UnpackDosDateTime(0x586F6DAFu);
  EXPECT_EQ(back.Second, 30);
  EXPECT_EQ(back.Year, 2024);
}

TEST(DateTimeToUnixTest, WrapsAfter2038) {
  // 2038-01-19 03:14:08 is 2^31; later dates stay in the unsigned 32-bit range.
  EXPECT_EQ(DateTimeToUnix({2038, 1, 19, 3, 14, 8}), 2147483648u);
  EXPECT_EQ(DateTimeToUnix({2106, 2, 7, 6, 28, 16}), 0u);  // 2^32 wraps to 0
  EXPECT_EQ(DateTimeToUnix({2106, 2, 7, 6, 28, 17}), 1u);
}

TEST(CurrentDosDateTimeTest, PacksTheClock) {
  testing::FaultPlatform platform(testing::Posix());
  platform.SetNow({2024, 3, 15, 13, 45, 31});
  EXPECT_EQ(CurrentDosDateTime(platform), 0x586F6DAFu);
}

TEST(TextToIntTest, Table) {
  // Leading blanks and tabs are skipped. "$", "0x" and "x" mark hexadecimal, "%" binary and "&"
  // octal, so "&17" is 15. A stray character makes the whole text 0, not the digits before it.
  // Values beyond 32 bits keep their low 32 bits, so 2^32 + 1 gives 1, but the twenty nines, too
  // large even for 64 bits, give 0.
  const std::pair<const char*, int32_t> cases[] = {
      {" 12 ", 12}, {"07", 7},      {"1/", 0},         {"", 0},        {"-3", -3},
      {"+5", 5},    {"$1F", 31},    {"0x10", 16},      {"x10", 16},    {"%101", 5},
      {"&17", 15},  {"\t9", 9},     {"12a", 0},        {"-", 0},       {"0x", 0},
      {"99999999999999999999", 0},  {"4294967297", 1}, {"2147483648", INT32_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToInt(text), value) << '"' << text << '"';
}

TEST(CaseTest, OnlyAsciiLettersChange) {
  // The braces come right after 'z', and '@' and '[' enclose 'A' to 'Z', so a range check off by
  // one would change them.
  EXPECT_EQ(UpperText("abz\xe4{}"), "ABZ\xe4{}");
  EXPECT_EQ(LowerText("ABZ\xc4@["), "abz\xc4@[");
  EXPECT_EQ(LowerChar('Q'), 'q');
  EXPECT_EQ(LowerChar('\xC4'), '\xC4');
}

TEST(StripTest, Table) {
  EXPECT_EQ(StripLeading("xxaxx", 'x'), "axx");
  EXPECT_EQ(StripTrailing("xxaxx", 'x'), "xxa");
  EXPECT_EQ(StripBoth("xxaxx", 'x'), "a");
  EXPECT_EQ(StripBoth("xxxx", 'x'), "");
  EXPECT_EQ(IntToText(-42), "-42");
  EXPECT_EQ(IntToText(0), "0");
}

TEST(ShortCatTest, CutsAt255) {
  std::string a(200, 'a'), b(100, 'b');
  // 200 and 100 bytes would make 300. The cut keeps all of the first text and 55 bytes of the
  // second, the most a length byte can count.
  std::string joined = ShortCat({a, b});
  EXPECT_EQ(joined.size(), 255u);
  EXPECT_EQ(joined.substr(200), std::string(55, 'b'));
  EXPECT_EQ(ShortCat({"dir/", "file"}), "dir/file");
}

}  // namespace
}  // namespace tarpon
