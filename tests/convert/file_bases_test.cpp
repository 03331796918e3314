/*
 * Checks the conversion of file area records from 495 to 640 bytes, in memory and through
 * fbases.dat and fbases.new. A table of literal offsets yields the expected record, and the one
 * converted field, a packed date, is added on top. Since that step uses the same date function as
 * a helper, a separate test pins its results to fixed numbers. The file tests then compare the new
 * file with these expected records and require the old file to be unchanged.
 */
#include "convert/file_bases.h"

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

// Bytes per record before and after; with 495, the last legacy string at offset 464 ends exactly
// at the end of the record.
constexpr uint32_t kOld = 495;
constexpr uint32_t kNew = 640;

// Every field the conversion carries, at literal offsets: legacy offset, 1.12 offset, legacy
// size, and whether it is a short string (copied as length byte and characters).
constexpr testing::FieldMove kMoves[] = {
    {0, 0, 2, false},     {2, 2, 41, true},     {43, 63, 61, true},   {104, 124, 41, true},
    {145, 165, 21, true}, {166, 186, 21, true}, {187, 207, 31, true}, {218, 238, 31, true},
    {249, 269, 31, true}, {280, 300, 31, true}, {311, 331, 31, true}, {342, 362, 31, true},
    {373, 424, 81, true}, {454, 505, 1, false}, {455, 506, 4, false}, {463, 514, 1, false},
    {464, 515, 31, true},
};

Bytes PatternedRecord(uint8_t seed, bool partial) {
  return testing::PatternedRecord(kOld, kMoves, seed, partial);
}

// The 1.12 record expected from legacy: each field of kMoves copied from its legacy offset to its
// 1.12 offset, the converted fields set at their offsets below, everything else zero.
Bytes ExpectedRecord(const Bytes& legacy) {
  Bytes out = testing::ApplyMoves(legacy, kNew, kMoves);
  // The date fills the gap the table leaves: legacy bytes 459 to 462, between the fields at 455
  // and 463, land at 510 to 513. The patterned bytes there need not form a real date, as both
  // sides only have to agree.
  Store32(&out[510], DosDateTimeToUnix(Load32(&legacy[459])));
  return out;
}

// The output starts as zeros, which is what ExpectedRecord assumes for bytes that no field covers.
Bytes Convert(const Bytes& legacy) {
  Bytes out(kNew, 0);
  ConvertFileArea(legacy.data(), out.data());
  return out;
}

TEST(FileAreaRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(29, partial);
    testing::ExpectSameBytes(Convert(legacy), ExpectedRecord(legacy));
  }
}

// The trailing string takes 464 to 494, so reading one byte too many would leave the record. Its
// new field has room for 40 characters, yet the length must stay 30.
TEST(FileAreaRecord, FullLengthTrailingTextMovesUnchanged) {
  Bytes legacy(kOld, 0);
  const std::string thirty(30, 'z');
  PutString(legacy.data(), StringField(464, 30), thirty);
  PutString(legacy.data(), StringField(104, 40), "UPLOADS");
  Bytes out = Convert(legacy);
  EXPECT_EQ(GetString(out.data(), StringField(515, 40)), thirty);
  EXPECT_EQ(GetString(out.data(), StringField(124, 40)), "UPLOADS");
}

TEST(FileAreaRecord, PackedDateBecomesUnixTime) {
  struct Case {
    uint32_t Packed, Unix;
  };
  // In the first value the high half 0x586F holds year 44 after 1980, month 3 and day 15; the low
  // half 0x6DAF holds 13 hours, 45 minutes and 15 double seconds. For zero, month 0 goes back 31
  // days from 1 January 1980 and day 0 one more: 315532800 - 32 * 86400 = 312768000.
  const Case cases[] = {
      {0x586F6DAF, 1710510330},  // 2024-03-15 13:45:30
      {0, 312768000},            // month 0, day 0: converted arithmetically
  };
  for (const Case& c : cases) {
    Bytes legacy(kOld, 0);
    Store32(&legacy[459], c.Packed);
    // Prints the packed value in hexadecimal, so a failure names the case it belongs to.
    EXPECT_EQ(Load32(&Convert(legacy)[510]), c.Unix) << std::hex << c.Packed;
  }
}

const testing::RecordFileProcedure kFileBaseFile{
    .Update = UpdateFileBaseRecords,
    .Progress = "Updating File Base records to 1.12 : ",
    .OldName = "fbases.dat",
    .NewName = "fbases.new",
    .OldSize = kOld,
    .NewSize = kNew};

TEST(FileBaseFile, ConvertsWholeRecordsAndDropsAPartialOne) {
  // Different seeds and string lengths make the two records distinct, so a swapped or repeated
  // record is detected.
  const Bytes first = PatternedRecord(1, false), second = PatternedRecord(2, true);
  for (uint32_t extra : {0u, 10u, kOld - 1}) {
    SCOPED_TRACE(extra);
    // A new installation for each tail length, so a result left by the previous pass cannot
    // satisfy the checks.
    testing::TempInstallation install;
    std::string old = AsText(first) + AsText(second) + std::string(extra, '\x77');
    testing::WriteFileBytes(install.DataFile("fbases.dat"), old);
    testing::CaptureOutput out;
    EXPECT_TRUE(UpdateFileBaseRecords(Here()));
    // A dropped tail is not an error: the line ends in Success for tails of 0, 10 and 494 bytes
    // alike.
    EXPECT_EQ(out.Text(), kFileBaseFile.Progress + "Success\n");
    testing::ExpectSameRecords(
        testing::AsBytes(testing::ReadFileBytes(install.DataFile("fbases.new"))), kNew,
        {ExpectedRecord(first), ExpectedRecord(second)});
    EXPECT_EQ(testing::ReadFileBytes(install.DataFile("fbases.dat")), old);
  }
}

TEST(FileBaseFile, EmptyFileGivesEmptyNewFile) {
  testing::TempInstallation install;
  testing::ExpectEmptyFileGivesEmptyNewFile(install, kFileBaseFile);
}

// A missing file has its own wording here, distinct from one that exists but cannot be opened.
TEST(FileBaseFileFaults, ReportAndKeepTheOldFile) {
  testing::ExpectErrorPathsKeepTheOldFile(
      kFileBaseFile,
      {"No database found", "UNABLE TO OPEN FBASES.DAT", "UNABLE TO CREATE FBASES.NEW",
       "UNABLE TO WRITE FBASES.NEW", "UNABLE TO READ FBASES.DAT"},
      AsText(PatternedRecord(7, false)) + AsText(PatternedRecord(8, true)));
}

}  // namespace
}  // namespace tarpon
