/*
 * Checks the conversion of event records from 412 to 640 bytes, first for single records in memory
 * and then for whole files. The expected bytes come from a table of literal offsets, so a wrong
 * offset in the converter's own layout cannot hide itself. The file tests write event.dat, run the
 * update, and compare event.new record by record while event.dat must stay as it was. One
 * description of the procedure, kEventFile, also feeds the shared checks for empty files and error
 * paths.
 */
#include "convert/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/record_file_checks.h"
#include "tests/testing/record_table.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::Bytes;
using testing::TempInstallation;

// Record sizes in bytes, written as numbers so that the tests do not depend on the constants of
// the code under test.
constexpr uint32_t kOld = 412;
constexpr uint32_t kNew = 640;

// Every field the conversion carries, at literal offsets: legacy offset, 1.12 offset, legacy
// size, and whether it is a short string (copied as length byte and characters).
constexpr testing::FieldMove kMoves[] = {
    {0, 4, 1, false},      {1, 6, 41, true},      {42, 47, 1, false},   {43, 48, 2, false},
    {45, 50, 1, false},    {46, 51, 1, false},    {47, 52, 1, false},   {48, 53, 1, false},
    {49, 54, 1, false},    {50, 55, 1, false},    {51, 56, 1, false},   {52, 57, 161, true},
    {213, 218, 161, true}, {213, 379, 161, true}, {375, 540, 1, false}, {376, 547, 4, false},
    {380, 551, 1, false},
};

// The seed varies the contents, so that neighbouring records can be told apart. With partial set,
// strings end before their fields do, which exposes a conversion that copies bytes beyond the
// length.
Bytes PatternedRecord(uint8_t seed, bool partial) {
  return testing::PatternedRecord(kOld, kMoves, seed, partial);
}

// The 1.12 record expected for the index-th event: each field of kMoves copied from its legacy
// offset to its 1.12 offset, Index at offset 0, everything else zero.
Bytes ExpectedRecord(const Bytes& legacy, uint32_t index) {
  Bytes out = testing::ApplyMoves(legacy, kNew, kMoves);
  // The moves start at offset 4, so the first four bytes are free for the index, which has no
  // source in the legacy record.
  Store32(&out[0], index);
  return out;
}

TEST(EventRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(41, partial);
    Bytes out(kNew, 0);
    // The index has four different bytes, so a wrong byte order or a narrowed value shows. The
    // buffer is zeroed beforehand, so bytes the conversion leaves alone count as zero.
    ConvertEventEntry(legacy.data(), out.data(), 0x01020304);
    testing::ExpectSameBytes(out, ExpectedRecord(legacy, 0x01020304));
  }
}

TEST(EventRecord, SecondTextIsStoredTwice) {
  Bytes legacy(kOld, 0);
  PutString(legacy.data(), StringField(213, 160), "run nightly maintenance");
  Bytes out(kNew, 0);
  ConvertEventEntry(legacy.data(), out.data(), 1);
  // Each copy takes 161 bytes, a length byte and 160 characters: 218 to 378 and 379 to 539. The
  // whole ranges are compared, so bytes after the text must match too.
  EXPECT_EQ(Bytes(out.begin() + 218, out.begin() + 379),
            Bytes(out.begin() + 379, out.begin() + 540));
  EXPECT_EQ(GetString(out.data(), StringField(379, 160)), "run nightly maintenance");
}

const testing::RecordFileProcedure kEventFile{.Update = UpdateEventRecords,
                                              .Progress = "Updating Event records to 1.12 : ",
                                              .OldName = "event.dat",
                                              .NewName = "event.new",
                                              .OldSize = kOld,
                                              .NewSize = kNew};

// The bytes of count patterned legacy records followed by extra stray bytes.
std::string EventFileBytes(uint32_t count, uint32_t extra = 0) {
  std::string old;
  for (uint32_t r = 0; r < count; ++r) {
    // Odd records get short strings, even ones full strings. The seed wraps after 255, so record
    // 256 has the same bytes as record 0 and the two differ only in their index after conversion.
    old += testing::AsText(PatternedRecord(static_cast<uint8_t>(r), r % 2));
  }
  return old + std::string(extra, '\x33');
}

// Writes EventFileBytes(count, extra) to event.dat.
std::string WriteEvents(const TempInstallation& install, uint32_t count, uint32_t extra = 0) {
  std::string old = EventFileBytes(count, extra);
  testing::WriteFileBytes(install.DataFile("event.dat"), old);
  return old;
}

// Every record of event.new against its expected record, with Index numbering them from 1.
void ExpectConvertedEvents(const TempInstallation& install, const std::string& old) {
  std::vector<Bytes> expected;
  // The division drops an incomplete record at the end: 3 records and 411 stray bytes make 1647
  // bytes, and 1647 / 412 is 3.
  for (uint32_t r = 0; r < old.size() / kOld; ++r) {
    Bytes legacy(old.begin() + r * kOld, old.begin() + (r + 1) * kOld);
    expected.push_back(ExpectedRecord(legacy, r + 1));
  }
  testing::ExpectSameRecords(
      testing::AsBytes(testing::ReadFileBytes(install.DataFile("event.new"))), kNew, expected);
}

// The second run must give the same file as the first. A counter kept between runs would start at
// 4, and appending to event.new would double its records. The tail of 411 bytes is the longest one
// that is still not a record.
TEST(EventFile, IndexCountsRecordsFromOneInEveryRun) {
  TempInstallation install;
  std::string old = WriteEvents(install, 3, kOld - 1);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    testing::CaptureOutput out;
    EXPECT_TRUE(UpdateEventRecords(Here()));
    EXPECT_EQ(out.Text(), kEventFile.Progress + "Success\n");
    ExpectConvertedEvents(install, old);
  }
  EXPECT_EQ(testing::ReadFileBytes(install.DataFile("event.dat")), old);
}

// With 400 records the index passes 255, so an index cut to one byte would be caught.
TEST(EventFile, IndexRunsOnAcrossManyRecords) {
  TempInstallation install;
  std::string old = WriteEvents(install, 400);
  testing::CaptureOutput out;
  EXPECT_TRUE(UpdateEventRecords(Here()));
  ExpectConvertedEvents(install, old);
}

TEST(EventFile, EmptyFileGivesEmptyNewFile) {
  TempInstallation install;
  testing::ExpectEmptyFileGivesEmptyNewFile(install, kEventFile);
}

// The messages stand in the order missing file, refused open, refused creation, failed write,
// failed read. Two records are enough to give the faults something to interrupt.
TEST(EventFileFaults, ReportAndKeepTheOldFile) {
  testing::ExpectErrorPathsKeepTheOldFile(
      kEventFile,
      {"File not found", "UNABLE TO OPEN DATA FILE", "UNABLE TO CREATE EVENT.NEW",
       "UNABLE TO WRITE EVENT.NEW", "UNABLE TO READ EVENT.DAT"},
      EventFileBytes(2));
}

}  // namespace
}  // namespace tarpon
