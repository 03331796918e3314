/*
 * Tests the conversion of a file of fixed-size records into a new file with records of another
 * size, through two entry points. ConvertRecordFile works on names in the data directory and
 * prints a progress line that ends in a result text; StreamRecords works on full paths, prints
 * nothing and returns a StreamOutcome. The tests of both start from Sample, whose running number
 * shows how many records were converted and in what order. FaultPlatform injects open, read, write
 * and close failures, after which the old file must be unchanged and the new one absent.
 */
#include "convert/record_stream.h"

#include <cerrno>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"
#include "tests/testing/terminal_platform.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::CaptureOutput;
using testing::FaultPlatform;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;

// A 3-byte record becomes 5 bytes: its bytes reversed, then a running number.
RecordFileConversion Sample(int* counter, int failAt = -1) {
  RecordFileConversion c;
  c.Progress = "Updating Sample records to 1.12 : ";
  c.OldName = "sample.dat";
  c.NewName = "sample.new";
  c.OldSize = 3;
  c.NewSize = 5;
  c.MissingText = "No database found";
  c.OpenFailText = "UNABLE TO OPEN SAMPLE.DAT";
  c.CreateFailText = "UNABLE TO CREATE SAMPLE.NEW";
  c.ConvertFailText = "UNABLE TO CONVERT";
  // The number comes from a counter shared by the calls, so the bytes are right only when records
  // are converted one at a time and in order; this conversion must not be marked Stateless. out[4]
  // is left unwritten, and the tests expect 0 there. With failAt 99 the 99th call returns false;
  // the default -1 is never met, since the counter rises from 0.
  c.Convert = [counter, failAt](const uint8_t* in, uint8_t* out) {
    out[0] = in[2], out[1] = in[1], out[2] = in[0];
    out[3] = static_cast<uint8_t>(++*counter);
    return *counter != failAt;
  };
  return c;
}

// Members are built in the order they are declared, so platform_ must stay ahead of files_ and
// out_, which are constructed from it. GoogleTest makes a new fixture for each test, so counter_
// starts at 0.
class RecordStreamTest : public ::testing::Test {
 protected:
  TempInstallation install_;
  FaultPlatform platform_{testing::Posix()};
  Files files_{platform_};
  CaptureOutput out_{platform_};
  int counter_ = 0;
};

TEST_F(RecordStreamTest, ConvertsWholeRecordsAcrossBlocks) {
  std::string old;
  for (int i = 0; i < 30000; ++i) old += std::string{char(i), char(i >> 8), 'z'};
  WriteFileBytes(install_.DataFile("sample.dat"), old + "ab");  // partial trailing record
  EXPECT_TRUE(ConvertRecordFile(Here(files_), Sample(&counter_)));
  EXPECT_EQ(out_.Text(), "Updating Sample records to 1.12 : Success\n");
  std::string got = ReadFileBytes(install_.DataFile("sample.new"));
  ASSERT_EQ(got.size(), 30000u * 5);
  // Record 29,999 is 0x752F: it comes in as 2F 75 'z' and goes out as 'z' 75 2F, then 30 (the low
  // byte of 30,000 = 0x7530) and the unwritten 0.
  EXPECT_EQ(got.substr(5 * 29999, 5), std::string({'z', char(29999 >> 8), char(29999 & 0xFF), char(30000 & 0xFF), 0}));
  EXPECT_EQ(counter_, 30000);
  EXPECT_LE(platform_.TotalOpens(), 8);
}

// No records is still a success and creates a file of length 0, unlike a missing old file, which
// leaves no sample.new.
TEST_F(RecordStreamTest, EmptyFileGivesEmptyNewFile) {
  WriteFileBytes(install_.DataFile("sample.dat"), "");
  EXPECT_TRUE(ConvertRecordFile(Here(files_), Sample(&counter_)));
  EXPECT_TRUE(FileExists(install_.DataFile("sample.new")));
  EXPECT_EQ(ReadFileBytes(install_.DataFile("sample.new")), "");
}

// A long stream shows its share and time left on a terminal, block by block; standard output
// keeps its one line.
TEST_F(RecordStreamTest, ALongStreamShowsItsProgressOnATerminal) {
  WriteFileBytes(install_.DataFile("sample.dat"), std::string(3 * 50000, 'q'));  // 3 blocks of 21845
  testing::TerminalPlatform terminal(platform_, true, 600);  // each reading of the clock: 0.6 s later
  // The fixture's files_ and out_ are tied to platform_ and would bypass the terminal, so this
  // test needs its own pair.
  Files files(terminal);
  CaptureOutput out(terminal);
  EXPECT_TRUE(ConvertRecordFile(Here(files), Sample(&counter_)));
  EXPECT_EQ(out.Text(), "Updating Sample records to 1.12 : Success\n");
  const std::string& shown = terminal.ErrorText();
  // The first block ends before the line's delay; the second and the last are drawn.
  EXPECT_EQ(shown.find("21,845 of"), std::string::npos) << shown;
  // Two blocks are 2 x 21,845 = 43,690 records, 87.38% of 50,000, shown without the fraction.
  EXPECT_NE(shown.find("Converting sample.dat: 43,690 of 50,000 records (87%, about 1 s left)"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Converting sample.dat: 50,000 of 50,000 records (100%)"), std::string::npos) << shown;
}

TEST_F(RecordStreamTest, MissingFileIsNoError) {
  EXPECT_TRUE(ConvertRecordFile(Here(files_), Sample(&counter_)));
  EXPECT_EQ(out_.Text(), "Updating Sample records to 1.12 : No database found\n");
  EXPECT_FALSE(FileExists(install_.DataFile("sample.new")));
}

TEST_F(RecordStreamTest, FailuresKeepTheOldFileAndLeaveNoNewFile) {
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> arrange;
    const char* message;
    int reason;  // the error said for sample.new after the message (0: no such line)
  };
  const Case cases[] = {
      {"open", [](FaultPlatform& p) { p.FailOpen("sample.dat", EACCES); }, "UNABLE TO OPEN SAMPLE.DAT", 0},
      {"create", [](FaultPlatform& p) { p.FailOpen("sample.new", EACCES); }, "UNABLE TO CREATE SAMPLE.NEW", EACCES},
      {"write", [](FaultPlatform& p) { p.FailWritesAfter("sample.new", 70000); }, "UNABLE TO WRITE SAMPLE.NEW",
       ENOSPC},
      {"read", [](FaultPlatform& p) { p.FailReadsAfter("sample.dat", 70000); }, "UNABLE TO READ SAMPLE.DAT", 0},
  };
  // 150,000 bytes in and 250,000 out, so the limit of 70,000 falls inside both files. For reading
  // it lies past the first block of 65,535 bytes, so the error does not come at the start of the
  // file.
  std::string old(3 * 50000, 'q');
  for (const Case& c : cases) {
    FaultPlatform platform(testing::Posix());
    Files files(platform);
    c.arrange(platform);
    WriteFileBytes(install_.DataFile("sample.dat"), old);
    out_.Clear();
    EXPECT_FALSE(ConvertRecordFile(Here(files), Sample(&counter_))) << c.name;
    // The reason line names sample.new, so the two failures of sample.dat carry 0 and expect the
    // message alone.
    const std::string reason = c.reason == 0 ? "" : testing::ReasonLine(install_.DataFile("sample.new"), c.reason);
    EXPECT_EQ(out_.Text(), std::string("Updating Sample records to 1.12 : ") + c.message + "\n" + reason) << c.name;
    EXPECT_EQ(ReadFileBytes(install_.DataFile("sample.dat")), old) << c.name;
    EXPECT_FALSE(FileExists(install_.DataFile("sample.new"))) << c.name;
  }
}

TEST_F(RecordStreamTest, ConversionFailureStopsWithItsMessage) {
  WriteFileBytes(install_.DataFile("sample.dat"), std::string(3 * 200, 'q'));
  // The 99th of 200 records fails; the 98 good ones before it must not survive in a partial file.
  EXPECT_FALSE(ConvertRecordFile(Here(files_), Sample(&counter_, 99)));
  EXPECT_EQ(out_.Text(), "Updating Sample records to 1.12 : UNABLE TO CONVERT\n");
  EXPECT_FALSE(FileExists(install_.DataFile("sample.new")));
}

TEST_F(RecordStreamTest, AStatelessConversionOnTheWorkersWritesWhatOneThreadWrites) {
  // A file large enough for the workers, over blocks of 1 MiB, each converted in parts; a
  // record marked 'xxx' fails.
  constexpr int kRecords = 5700000;
  std::string old;
  old.reserve(3 * kRecords);
  for (int i = 0; i < kRecords; ++i) old += std::string{char(i), char(i >> 8), char(i >> 16)};
  WriteFileBytes(install_.DataFile("sample.dat"), old);
  RecordFileConversion c = Sample(&counter_);
  // Depends on its own record alone: an XOR takes the place of the running number, so parts may be
  // converted in any order. No generated record is 'xxx', which would need i = 0x787878 =
  // 7,895,160, beyond the 5,700,000 records, so the first two runs have to succeed.
  c.Convert = [](const uint8_t* in, uint8_t* out) {
    out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = static_cast<uint8_t>(in[0] ^ in[1]);
    return in[0] != 'x' || in[1] != 'x' || in[2] != 'x';
  };
  ASSERT_TRUE(ConvertRecordFile(Here(files_), c));
  const std::string alone = ReadFileBytes(install_.DataFile("sample.new"));
  ASSERT_EQ(alone.size(), size_t{5} * kRecords);
  c.Stateless = true;
  ASSERT_TRUE(ConvertRecordFile(Here(files_), c));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 28,500,000 bytes.
  EXPECT_TRUE(ReadFileBytes(install_.DataFile("sample.new")) == alone);

  old.replace(size_t{3} * 3000000, 3, "xxx");
  WriteFileBytes(install_.DataFile("sample.dat"), old);
  out_.Clear();
  EXPECT_FALSE(ConvertRecordFile(Here(files_), c));
  EXPECT_EQ(out_.Text(), "Updating Sample records to 1.12 : UNABLE TO CONVERT\n");
  // The successful run above left a file of this name; after the failed run that one must be gone
  // too.
  EXPECT_FALSE(FileExists(install_.DataFile("sample.new")));
}

// The sample conversion between full paths, replacing the old file when it is done.
RecordStream ReplacingSample(const TempInstallation& install, int* counter, int failAt = -1) {
  // The message texts of Sample are not carried over, as a stream reports by its outcome. The
  // copied Convert keeps the counter pointer, so the counter must outlive the stream.
  const RecordFileConversion c = Sample(counter, failAt);
  RecordStream s;
  s.OldPath = install.DataFile(c.OldName);
  s.NewPath = install.DataFile(c.NewName);
  s.OldSize = c.OldSize;
  s.NewSize = c.NewSize;
  s.Convert = c.Convert;
  s.ReplaceOld = true;
  return s;
}

TEST_F(RecordStreamTest, ReplacingStreamMovesTheNewFileOntoTheOldNameSilently) {
  WriteFileBytes(install_.DataFile("sample.dat"), std::string("abcdef", 6) + "g");
  EXPECT_EQ(StreamRecords(files_, ReplacingSample(install_, &counter_)), StreamOutcome::Done);
  EXPECT_EQ(out_.Text(), "");
  // The length is given because the expected bytes contain zeros, where a plain literal would end.
  // The 'g' is an incomplete record and is lost when the file is replaced.
  EXPECT_EQ(ReadFileBytes(install_.DataFile("sample.dat")), std::string("cba\x01\0fed\x02\0", 10));
  EXPECT_FALSE(FileExists(install_.DataFile("sample.new")));
}

TEST_F(RecordStreamTest, EveryFailedStreamSaysHowItEndedAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> arrange;
    bool writeOld;
    int failAt;
    StreamOutcome outcome;
  };
  // An error that shows only when the new file is closed counts as WriteFailed, the same as a
  // failed write.
  const Case cases[] = {
      {"missing", [](FaultPlatform&) {}, false, -1, StreamOutcome::OldMissing},
      {"open", [](FaultPlatform& p) { p.FailOpen("sample.dat", EACCES); }, true, -1, StreamOutcome::OldNotOpened},
      {"create", [](FaultPlatform& p) { p.FailOpen("sample.new", EACCES); }, true, -1, StreamOutcome::NewNotCreated},
      {"read", [](FaultPlatform& p) { p.FailReadsAfter("sample.dat", 70000); }, true, -1, StreamOutcome::ReadFailed},
      {"write", [](FaultPlatform& p) { p.FailWritesAfter("sample.new", 70000); }, true, -1, StreamOutcome::WriteFailed},
      {"close", [](FaultPlatform& p) { p.FailCloses("sample.new"); }, true, -1, StreamOutcome::WriteFailed},
      {"convert", [](FaultPlatform&) {}, true, 99, StreamOutcome::ConvertFailed},
  };
  const std::string old(3 * 50000, 'q');
  for (const Case& c : cases) {
    std::remove(install_.DataFile("sample.dat").c_str());
    if (c.writeOld) WriteFileBytes(install_.DataFile("sample.dat"), old);
    FaultPlatform platform(testing::Posix());
    Files files(platform);
    c.arrange(platform);
    // Without the reset the counter would be past 99 after the earlier cases, and the "convert"
    // case would never meet its failing number.
    counter_ = 0;
    EXPECT_EQ(StreamRecords(files, ReplacingSample(install_, &counter_, c.failAt)), c.outcome) << c.name;
    if (c.writeOld) {
      EXPECT_EQ(ReadFileBytes(install_.DataFile("sample.dat")), old) << c.name;
    }
    EXPECT_FALSE(FileExists(install_.DataFile("sample.new"))) << c.name;
  }
  EXPECT_EQ(out_.Text(), "");
}

}  // namespace
}  // namespace tarpon
