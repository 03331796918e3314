// The 1.12 A37 user record conversion: every field of the legacy record, and the file
// procedure with its messages and error paths.
#include "convert/users.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"
#include "tests/testing/record_table.h"
#include "tests/testing/user_files.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::AsText;
using testing::FaultPlatform;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

using Record = std::vector<uint8_t>;

// Every field the conversion carries, at literal offsets: legacy offset, 1.12 offset, size in
// bytes of the legacy field, and for strings the capacity of the 1.12 field.
struct Carried {
  // For strings, size counts the length byte too, so a size of 31 means 30 characters.
  uint32_t from, to, size;
  // The tests use this only to tell strings from byte fields. The extra room of a widened string
  // is covered by the check that unexplained bytes are zero.
  uint32_t newCapacity;  // 0 for byte fields
};
const Carried kCarried[] = {
    {0, 0, 4, 0},       {4, 4, 4, 0},       {8, 109, 31, 30},   {39, 140, 31, 30},
    {86, 171, 31, 30},  {117, 202, 26, 25}, {143, 228, 10, 9},  {153, 238, 16, 15},
    {169, 254, 16, 15}, {185, 270, 4, 0},   {189, 274, 1, 0},   {190, 275, 61, 60},
    {861, 946, 31, 30}, {892, 977, 21, 20}, {913, 998, 4, 0},   {917, 1002, 4, 0},
    {921, 1006, 2, 0},  {932, 1012, 1, 0},  {942, 1017, 21, 20}, {963, 1038, 5, 4},
    {968, 1043, 4, 0},  {972, 1047, 21, 45}, {993, 1093, 51, 80}, {1052, 1243, 4, 0},
    {1056, 1247, 2, 0}, {1058, 1249, 2, 0}, {1060, 1251, 2, 0}, {1062, 1253, 4, 0},
    {1066, 1257, 4, 0}, {1070, 1261, 4, 0}, {1074, 1265, 4, 0}, {1078, 1269, 4, 0},
    {1082, 1273, 4, 0}, {1086, 1277, 2, 0}, {1090, 1279, 2, 0}, {1100, 1281, 2, 0},
    {1102, 1283, 2, 0}, {1104, 1285, 2, 0}, {1106, 1287, 2, 0}, {1108, 1289, 20, 0},
    {1128, 1388, 1, 0}, {1129, 1389, 1, 0}, {1130, 1390, 1, 0}, {1131, 1391, 4, 0},
    {1135, 1395, 1, 0}, {1136, 1396, 1, 0}, {1137, 1397, 1, 0}, {1138, 1398, 1, 0},
    {1139, 1399, 1, 0}, {1140, 1400, 1, 0}, {1141, 1401, 1, 0}, {1146, 1402, 1, 0},
    {1148, 1403, 1, 0}, {1149, 1404, 4, 0},
    {70, 1412, 16, 15},  // Password into LegacyPassword
};
// The legacy bytes that the 1.12 layout drops.
const std::pair<uint32_t, uint32_t> kDropped[] = {
    {1088, 2}, {1092, 8}, {1142, 4}, {1147, 1}, {1153, 383}};

// Bytes after the new text are left as they were, which StringBytesBeyondTheLengthAreNotCarried
// relies on to leave old characters behind a shorter string. There is no bounds check, so the text
// must fit its field.
void PutText(Record& r, uint32_t at, const std::string& text) {
  r[at] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), r.begin() + at + 1);
}

// Takes the length byte at face value and reads that many characters, so it suits only fields
// whose length is known to be intact.
std::string TextAt(const Record& r, uint32_t at) {
  return std::string(r.begin() + at + 1, r.begin() + at + 1 + r[at]);
}

// A legacy record in which every field holds its own pattern: strings at full length, byte
// fields counting up from a per-field start, dropped bytes 0xEE.
Record PatternedLegacyRecord() {
  Record r(1536, 0);
  uint8_t fieldNumber = 1;
  for (const Carried& c : kCarried) {
    // The first field gets number 2, so its four bytes are 0x20 to 0x23 and the next field starts
    // at 0x30. The cast wraps at 256, so starts repeat after 16 fields, but neighbouring fields
    // still differ.
    ++fieldNumber;
    if (c.newCapacity == 0) {
      for (uint32_t k = 0; k < c.size; ++k) {
        r[c.from + k] = static_cast<uint8_t>(fieldNumber * 16 + k);
      }
    } else {
      std::string text;
      // One byte of the size belongs to the length, so the text has size - 1 characters. The
      // remainder by 90 keeps them between '!' and 'z'.
      for (uint32_t k = 0; k + 1 < c.size; ++k) {
        text += static_cast<char>('!' + (fieldNumber + k) % 90);
      }
      PutText(r, c.from, text);
    }
  }
  // Ten strings of 60 characters stand 61 bytes apart, from 251 up to 861, where the next carried
  // field begins. Each has its own letter, 'a' to 'j', so swapped entries would be noticed. They
  // are outside kCarried and are checked by a loop of their own.
  for (uint32_t i = 0; i < 10; ++i) {
    PutText(r, 251 + 61 * i, std::string(60, static_cast<char>('a' + i)));
  }
  PutText(r, 923, "12/31/99");
  PutText(r, 933, "01/01/70");
  // The high word is the date and the low word the time, in the DOS packed form. 0x586F splits
  // into 44, 3 and 15, which is 1980 + 44, March 15. 0x6DAF splits into 13, 45 and 15, and the
  // seconds count in twos, giving 30.
  Store32(r.data() + 1044, 0x586F6DAF);  // 2024-03-15 13:45:30
  Store32(r.data() + 1048, 0x00210000);  // 1980-01-01 00:00:00
  // The dropped bytes are nonzero so that one copied by mistake breaks the check that all
  // unexplained output is zero.
  for (const auto& [at, size] : kDropped) std::fill(r.begin() + at, r.begin() + at + size, 0xEE);
  return r;
}

// The file tests also build their expected contents with this helper. They therefore check how
// records are read, ordered and written, while the offsets themselves are checked by the record
// tests.
Record Convert(const Record& legacy) {
  Record out(1536, 0xCC);  // the conversion must write every byte, whatever the buffer held
  EXPECT_TRUE(ConvertLegacyUserRecord(legacy.data(), out.data()));
  return out;
}

TEST(UserRecordTest, EveryCarriedFieldArrivesAtItsNewOffset) {
  const Record legacy = PatternedLegacyRecord();
  const Record out = Convert(legacy);
  // Marks the output bytes that some check has accounted for. Whatever is still unmarked at the
  // end must be zero, so a new field in the layout needs both its own check and its mark here.
  std::vector<bool> explained(1536, false);
  for (const Carried& c : kCarried) {
    if (c.newCapacity == 0) {
      EXPECT_TRUE(std::equal(legacy.begin() + c.from, legacy.begin() + c.from + c.size,
                             out.begin() + c.to))
          << "bytes at legacy " << c.from << " -> " << c.to;
      std::fill(explained.begin() + c.to, explained.begin() + c.to + c.size, true);
    } else {
      EXPECT_EQ(TextAt(out, c.to), TextAt(legacy, c.from)) << "string at legacy " << c.from;
      // Only the length byte and the characters present are marked, not the full new capacity. The
      // string at 1047 marks 21 of its 46 bytes, and the other 25 must then be zero.
      std::fill(explained.begin() + c.to, explained.begin() + c.to + 1 + legacy[c.from], true);
    }
  }
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(TextAt(out, 336 + 61 * i), std::string(60, static_cast<char>('a' + i))) << i;
    std::fill(explained.begin() + 336 + 61 * i, explained.begin() + 397 + 61 * i, true);
  }
  // The dates arrive as Julian day numbers, in which 1970-01-01 is 2440588.
  EXPECT_EQ(Load32(out.data() + 1008), 2451544u);     // 12/31/99
  EXPECT_EQ(Load32(out.data() + 1013), 2440588u);     // 01/01/70
  EXPECT_EQ(Load32(out.data() + 1235), 1710510330u);  // 2024-03-15 13:45:30
  EXPECT_EQ(Load32(out.data() + 1239), 315532800u);   // 1980-01-01 00:00:00
  for (uint32_t at : {1008u, 1013u, 1235u, 1239u}) {
    std::fill(explained.begin() + at, explained.begin() + at + 4, true);
  }
  // Password block: scheme 0 and the characters of the legacy password, unchanged.
  EXPECT_EQ(out[8], 0);
  // Only the 15 characters at legacy 71 to 85 go into the block. The length byte at 70 is not
  // copied there, and out[8] holds the scheme instead.
  EXPECT_TRUE(std::equal(legacy.begin() + 71, legacy.begin() + 86, out.begin() + 9));
  std::fill(explained.begin() + 8, explained.begin() + 24, true);
  // Every other byte, including the tails of the widened strings, is zero.
  for (uint32_t at = 0; at < 1536; ++at) {
    if (!explained[at]) {
      EXPECT_EQ(out[at], 0) << "offset " << at;
    }
  }
}

TEST(UserRecordTest, StringBytesBeyondTheLengthAreNotCarried) {
  Record legacy = PatternedLegacyRecord();
  PutText(legacy, 972, "short");  // the bytes after it keep the full-length pattern
  PutText(legacy, 251 + 61 * 3, "x");
  const Record out = Convert(legacy);
  EXPECT_EQ(TextAt(out, 1047), "short");
  EXPECT_EQ(TextAt(out, 336 + 61 * 3), "x");
  // The length byte and five characters take 6 bytes, so the rest of the field, 1053 to 1092, must
  // be zero although the legacy field still held old characters there.
  for (uint32_t at = 1047 + 6; at < 1093; ++at) EXPECT_EQ(out[at], 0) << at;
  for (uint32_t at = 336 + 61 * 3 + 2; at < 336 + 61 * 4; ++at) EXPECT_EQ(out[at], 0) << at;
}

TEST(UserRecordTest, DateTextsBecomeDayNumbersOrZero) {
  // Two-digit years below 40 belong to 2000 and the others to 1900: "12/31/39" is in 2039 and
  // "01/01/40" in 1940. A day is checked against 31, not against its month, so "02/30/99" runs on
  // to the same number as "03/02/99". Month 0 or 13, day 32, an empty text and the unpadded
  // "1/5/99" all give 0.
  const std::pair<const char*, uint32_t> cases[] = {
      {"01/01/70", 2440588}, {"12/31/99", 2451544}, {"01/01/00", 2451545}, {"02/30/99", 2451240},
      {"03/02/99", 2451240}, {"12/31/39", 2466154}, {"01/01/40", 2429630}, {"", 0},
      {"00/00/00", 0},       {"13/01/99", 0},       {"01/32/99", 0},       {"1/5/99", 0},
      {"00/10/99", 0},
  };
  for (const auto& [text, day] : cases) {
    Record legacy(1536, 0);
    PutText(legacy, 923, text);
    PutText(legacy, 933, text);
    const Record out = Convert(legacy);
    EXPECT_EQ(Load32(out.data() + 1008), day) << "\"" << text << "\"";
    EXPECT_EQ(Load32(out.data() + 1013), day) << "\"" << text << "\"";
  }
}

TEST(UserRecordTest, PackedTimesBecomeUnixTimesModulo2To32) {
  // Zero fields simply count backwards: month 0 is December 1979 and day 0 the day before its
  // first, so packed 0 is 32 days before 1980-01-01, and 315532800 - 32 * 86400 = 312768000. The
  // last case is really 4354819198, which less 2^32 leaves 59851902. No time zone shift is
  // applied.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 312768000},                 // month 0, day 0 of 1980, no range check
      {0x00210000, 315532800},        // 1980-01-01 00:00:00
      {0x586F6DAF, 1710510330},       // 2024-03-15 13:45:30
      {0xFF9FBF7D, 59851902},         // 2107-12-31 23:59:58 wraps past 2^32
  };
  for (const auto& [packed, unix] : cases) {
    Record legacy(1536, 0);
    Store32(legacy.data() + 1044, packed);
    Store32(legacy.data() + 1048, packed);
    const Record out = Convert(legacy);
    EXPECT_EQ(Load32(out.data() + 1235), unix) << std::hex << packed;
    EXPECT_EQ(Load32(out.data() + 1239), unix) << std::hex << packed;
  }
}

TEST(UserRecordTest, PasswordBlockHoldsTheLegacyPasswordUnchanged) {
  struct Case {
    std::string password;
    uint8_t lengthByte;  // as stored, possibly damaged
    std::string expected;
  };
  const Case cases[] = {
      {"Secret", 6, "Secret"},
      {"", 0, ""},
      {"abcdefghijklmno", 15, "abcdefghijklmno"},
      {"abcdefghijklmno", 200, "abcdefghijklmno"},  // a damaged length stays inside the field
  };
  for (const Case& c : cases) {
    Record legacy(1536, 0);
    PutText(legacy, 70, c.password);
    // Replaces the length PutText has just stored. With 200 the converter must stop at the 15
    // characters the field can hold, and not read on into the fields behind it.
    legacy[70] = c.lengthByte;
    const Record out = Convert(legacy);
    // The block covers offsets 8 to 108: one scheme byte, then 100 bytes with the password at the
    // front and zeros after it. It stores no length, unlike the copy at 1412.
    Record block(101, 0);
    std::copy(c.expected.begin(), c.expected.end(), block.begin() + 1);
    EXPECT_EQ(Record(out.begin() + 8, out.begin() + 109), block) << c.password;
    EXPECT_EQ(TextAt(out, 1412), c.expected);
  }
}

// The file names and the captured output come from UserFiles. GoogleTest builds a new fixture
// object for each test, so no test sees output captured by another.
class UpdateUserRecordsTest : public ::testing::Test, protected testing::UserFiles {
 protected:
  UpdateUserRecordsTest() : UserFiles("1.12 A37") {}
};

TEST_F(UpdateUserRecordsTest, ConvertsEveryWholeRecordAndDropsAPartialOne) {
  Record first = PatternedLegacyRecord(), second(1536, 0);
  PutText(second, 70, "other");
  Store32(second.data(), 42);
  // The input has two whole records and 700 bytes more. Only the 3072 converted bytes may reach
  // users.new, and the call still reports success.
  const std::string old = AsText(first) + AsText(second) + std::string(700, 'z');
  WriteFileBytes(UsersDat(), old);
  ASSERT_TRUE(UpdateUserRecords(Here()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
  EXPECT_EQ(ReadFileBytes(UsersNew()), AsText(Convert(first)) + AsText(Convert(second)));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(UpdateUserRecordsTest, ManyRecordsKeepTheirOrder) {
  std::string old, expected;
  for (uint32_t i = 0; i < 100; ++i) {
    Record r(1536, 0);
    // The index in the first four bytes and in the password makes each record distinct, so a lost,
    // repeated or swapped record changes the compared contents.
    Store32(r.data(), i);
    PutText(r, 70, "pw" + std::to_string(i));
    old += AsText(r);
    expected += AsText(Convert(r));
  }
  WriteFileBytes(UsersDat(), old);
  ASSERT_TRUE(UpdateUserRecords(Here()));
  EXPECT_EQ(ReadFileBytes(UsersNew()), expected);
}

TEST_F(UpdateUserRecordsTest, EmptyFileGivesAnEmptyNewFile) {
  WriteFileBytes(UsersDat(), "");
  ASSERT_TRUE(UpdateUserRecords(Here()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
  ASSERT_TRUE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersNew()), "");
}

TEST_F(UpdateUserRecordsTest, MissingFileIsNothingToDo) {
  // A missing users.dat returns true yet leaves no users.new, so a true result alone does not mean
  // that a new file exists.
  EXPECT_TRUE(UpdateUserRecords(Here()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : No database found\n");
  EXPECT_FALSE(FileExists(UsersNew()));
}

TEST_F(UpdateUserRecordsTest, UnopenableFileFails) {
  WriteFileBytes(UsersDat(), AsText(Record(1536, 1)));
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  // The fault is set after Files was built and still takes effect, so Files works through this
  // same platform object. Declaring platform first also makes it outlive files.
  platform.FailOpen("users.dat", EACCES);
  EXPECT_FALSE(UpdateUserRecords(Here(files)));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n");
  // Unlike a missing file, a denied one fails the call, and only after 30 pauses. Changing how
  // often the open is retried means changing this number.
  EXPECT_EQ(platform.Pauses(), 30);
  EXPECT_FALSE(FileExists(UsersNew()));
}

TEST_F(UpdateUserRecordsTest, NewFileNotCreatableFails) {
  const std::string old = AsText(Record(1536, 1));
  WriteFileBytes(UsersDat(), old);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailOpen("users.new", EACCES);
  EXPECT_FALSE(UpdateUserRecords(Here(files)));
  // A failed create adds a reason line with the path and the error, which the failed open of
  // users.dat does not.
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO CREATE USERS.NEW\n" +
                                testing::ReasonLine(UsersNew(), EACCES));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(UpdateUserRecordsTest, FullDiskFailsAndRemovesTheNewFile) {
  const std::string old = AsText(PatternedLegacyRecord()) + AsText(Record(1536, 0));
  WriteFileBytes(UsersDat(), old);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  // The limit leaves room for exactly one of the two records, so the failure comes when part of
  // the output is already written. That partial file must be gone afterwards.
  platform.FailWritesAfter("users.new", 1536);
  EXPECT_FALSE(UpdateUserRecords(Here(files)));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n" +
                                testing::ReasonLine(UsersNew(), ENOSPC));
  EXPECT_FALSE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(UpdateUserRecordsTest, ReadErrorFails) {
  const std::string old = AsText(Record(1536, 0)) + AsText(Record(1536, 0));
  WriteFileBytes(UsersDat(), old);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  // With a limit of 0 the open succeeds and the first read fails. This must not pass for an empty
  // file, which would count as success and leave an empty users.new.
  platform.FailReadsAfter("users.dat", 0);
  EXPECT_FALSE(UpdateUserRecords(Here(files)));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO READ USERS.DAT\n");
  EXPECT_FALSE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

}  // namespace
}  // namespace tarpon
