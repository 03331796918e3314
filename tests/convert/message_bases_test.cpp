/*
 * Checks the conversion of 640-byte message area records into 768-byte 1.12 records, first on
 * single records in memory and then on whole files. Expected records are built from a table of
 * literal offsets, so they do not depend on the layout definitions used by the conversion. The
 * file tests run UpdateMessageBaseRecords, which reads mbases.dat and writes mbases.new, and check
 * that the old file is left as it was.
 */
#include "convert/message_bases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record.h"
#include "support/strings.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/record_file_checks.h"
#include "tests/testing/record_table.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::AsText;
using testing::Bytes;

constexpr uint32_t kOld = 640;
// The fields end at byte 632. Bytes 43 to 62, 418 to 448 and everything from 632 on receive no
// field and are expected to be zero.
constexpr uint32_t kNew = 768;

// Every field the conversion carries, at literal offsets: legacy offset, 1.12 offset, legacy
// size, and whether it is a short string (copied as length byte and characters).
constexpr testing::FieldMove kMoves[] = {
    {554, 0, 2, false},   {0, 2, 41, true},     {41, 63, 14, true},   {55, 77, 61, true},
    {116, 138, 41, true}, {157, 179, 81, true}, {239, 260, 1, false}, {240, 261, 1, false},
    {241, 262, 1, false}, {242, 263, 31, true}, {273, 294, 31, true}, {304, 325, 31, true},
    {366, 356, 31, true}, {335, 387, 31, true}, {428, 449, 1, false}, {429, 450, 1, false},
    {430, 451, 1, false}, {431, 452, 1, false}, {432, 453, 1, false}, {433, 454, 1, false},
    {434, 455, 51, true}, {485, 506, 1, false}, {486, 507, 1, false}, {489, 512, 2, false},
    {491, 514, 21, true}, {512, 535, 21, true}, {533, 556, 21, true}, {556, 577, 4, false},
    {564, 585, 41, true}, {605, 626, 4, false}, {609, 630, 2, false},
};

Bytes PatternedRecord(uint8_t seed, bool partial) {
  return testing::PatternedRecord(kOld, kMoves, seed, partial);
}

// The 1.12 record expected from legacy: each field of kMoves copied from its legacy offset to its
// 1.12 offset, the converted fields set at their offsets below, everything else zero.
Bytes ExpectedRecord(const Bytes& legacy) {
  Bytes out = testing::ApplyMoves(legacy, kNew, kMoves);
  // These two fields are missing from kMoves because they are not plain copies: the count grows
  // from two bytes to four, and the packed DOS date becomes Unix time.
  Store32(&out[508], Load16(&legacy[487]));
  Store32(&out[581], DosDateTimeToUnix(Load32(&legacy[560])));
  return out;
}

Bytes Convert(const Bytes& legacy) {
  // Starts from zeros, so bytes the conversion does not write match the zeros in ExpectedRecord.
  Bytes out(kNew, 0);
  ConvertMessageArea(legacy.data(), out.data());
  return out;
}

TEST(MessageAreaRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(11, partial);
    testing::ExpectSameBytes(Convert(legacy), ExpectedRecord(legacy));
  }
}

TEST(MessageAreaRecord, FourthAndFifthTextsCross) {
  Bytes legacy(kOld, 0);
  // Both fields are 31 bytes long, so a copy in legacy order would fit without any other sign of
  // the mistake; only the texts tell them apart.
  PutString(legacy.data(), StringField(335, 30), "fourth");
  PutString(legacy.data(), StringField(366, 30), "fifth");
  Bytes out = Convert(legacy);
  EXPECT_EQ(GetString(out.data(), StringField(356, 30)), "fifth");
  EXPECT_EQ(GetString(out.data(), StringField(387, 30)), "fourth");
}

TEST(MessageAreaRecord, CountWidensWithoutSignExtension) {
  Bytes legacy(kOld, 0);
  // The largest 16-bit count has its top bit set; widened as a signed value it would become
  // 0xFFFFFFFF instead of 0x0000FFFF.
  Store16(&legacy[487], 65535);
  Store16(&legacy[554], 0xBEEF);
  Bytes out = Convert(legacy);
  EXPECT_EQ(Bytes(out.begin() + 508, out.begin() + 512), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Load16(&out[0]), 0xBEEF);
}

TEST(MessageAreaRecord, PackedDateBecomesUnixTime) {
  struct Case {
    uint32_t Packed, Unix;
  };
  // The upper half holds the date and the lower half the time: 0x586F is year 44 after 1980, month
  // 3, day 15, and 0x6DAF is 13:45 and 15 two-second units. The results count as UTC, with no time
  // zone applied. For packed 0, month 0 is December 1979 and day 0 the day before its first,
  // giving 1979-11-30, 32 days before the second case.
  const Case cases[] = {
      {0x586F6DAF, 1710510330},  // 2024-03-15 13:45:30
      {0x00210000, 315532800},   // 1980-01-01 00:00:00
      {0, 312768000},            // month 0, day 0: converted arithmetically
      {0xFFFFFFFF, 67829746},    // month 15, day 31, 31:63:62 in 2107, wrapped modulo 2^32
  };
  for (const Case& c : cases) {
    Bytes legacy(kOld, 0);
    Store32(&legacy[560], c.Packed);
    EXPECT_EQ(Load32(&Convert(legacy)[581]), c.Unix) << std::hex << c.Packed;
  }
}

TEST(MessageAreaRecord, DamagedLengthByteStaysInsideItsField) {
  Bytes legacy = PatternedRecord(3, false);
  legacy[0] = 255;  // a string[40] claiming 255 characters
  Bytes out = Convert(legacy);
  // The length is cut to the 40 characters the field can hold. Byte 43 is the first one behind the
  // converted string, so its zero shows that nothing ran over.
  EXPECT_EQ(out[2], 40);
  EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 43),
            Bytes(legacy.begin() + 1, legacy.begin() + 41));
  EXPECT_EQ(out[43], 0);
}

class MessageBaseFile : public ::testing::Test {
 protected:
  std::string OldPath() const { return install_.DataFile("mbases.dat"); }
  std::string NewPath() const { return install_.DataFile("mbases.new"); }
  testing::TempInstallation install_;
};

// The step's names, sizes and progress text in one place, shared by the tests here and the common
// record file checks.
const testing::RecordFileProcedure kMessageBaseFile{
    .Update = UpdateMessageBaseRecords,
    .Progress = "Updating Message Base records to 1.12 : ",
    .OldName = "mbases.dat",
    .NewName = "mbases.new",
    .OldSize = kOld,
    .NewSize = kNew};

TEST_F(MessageBaseFile, ConvertsWholeRecordsInOrder) {
  Bytes records;
  std::vector<Bytes> expected;
  for (uint8_t seed : {1, 2, 3}) {
    Bytes r = PatternedRecord(seed, seed == 2);
    records.insert(records.end(), r.begin(), r.end());
    expected.push_back(ExpectedRecord(r));
  }
  // One byte short of a record, the longest tail that must still be dropped: only the three whole
  // records reach the new file, while the old file keeps the tail.
  records.insert(records.end(), 639, 0x55);  // a trailing partial record
  testing::WriteFileBytes(OldPath(), AsText(records));
  testing::CaptureOutput out;
  EXPECT_TRUE(UpdateMessageBaseRecords(Here()));
  EXPECT_EQ(out.Text(), kMessageBaseFile.Progress + "Success\n");
  testing::ExpectSameRecords(testing::AsBytes(testing::ReadFileBytes(NewPath())), kNew, expected);
  EXPECT_EQ(testing::ReadFileBytes(OldPath()), AsText(records));
}

TEST_F(MessageBaseFile, EmptyFileGivesEmptyNewFile) {
  testing::ExpectEmptyFileGivesEmptyNewFile(install_, kMessageBaseFile);
}

TEST(MessageBaseFileFaults, ReportAndKeepTheOldFile) {
  // The messages go by position: missing file, failed open, failed create, failed write, failed
  // read.
  testing::ExpectErrorPathsKeepTheOldFile(
      kMessageBaseFile,
      {"No database found", "UNABLE TO OPEN MBASES.DAT", "UNABLE TO CREATE MBASES.NEW",
       "UNABLE TO WRITE MBASES.NEW", "UNABLE TO READ MBASES.DAT"},
      AsText(PatternedRecord(7, false)) + AsText(PatternedRecord(8, true)));
}

}  // namespace
}  // namespace tarpon
