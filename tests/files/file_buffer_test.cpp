/*
 * Checks a buffered file reader and writer with buffers of 8 or 16 bytes, so that a few short
 * records already cross a buffer's end. Reading tests prepare a file, open it, which fills the
 * first buffer at once, and take records or blocks until the end. Writing tests let Close, the
 * destructor or a second Open flush what is still buffered, and only then compare the file's
 * bytes. Failures come from a FaultPlatform placed under the Files object that the buffer uses.
 */
#include "files/file_buffer.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::FaultPlatform;
using testing::FileExists;
using testing::FileSize;
using testing::MakeDirs;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Counts the platform writes, to see one write per buffer.
class WriteCounter : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;
  // Counts the call before passing it on, so a write that fails is counted too.
  int64_t Write(int fd, const void* buffer, size_t count) override {
    ++writes;
    return FaultPlatform::Write(fd, buffer, count);
  }
  int writes = 0;
};

// Gives letters, not digits: a to z, over again after 26, so Digits(30) ends in "zabcd". A wrong
// offset therefore shows up as a wrong letter.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

// Open already tries to fill the buffer, so the end is known before the first read.
TEST_F(FileBufferTest, EmptyFileIsAtItsEndAtOnce) {
  WriteFileBytes(Path("empty.dat"), "");
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("empty.dat"), 4, kBufferOpenExisting, SharedReadWrite, 0).ok());
  EXPECT_TRUE(f.IsEof);
  EXPECT_TRUE(f.Eof());
  char record[4];
  EXPECT_FALSE(f.ReadRecord(record));
  EXPECT_FALSE(f.Created);
}

// 16 bytes are two full buffers and four records. Eof must be false before each of the four and
// true right after the last, without a failing read to find it out.
TEST_F(FileBufferTest, ExactMultipleOfTheBufferEndsAfterTheLastRecord) {
  WriteFileBytes(Path("exact.dat"), Digits(16));
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("exact.dat"), 4, kBufferOpenExisting, SharedReadWrite, 0).ok());
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(f.Eof()) << i;
    char record[4];
    ASSERT_TRUE(f.ReadRecord(record)) << i;
    seen.append(record, 4);
  }
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(seen, Digits(16));
}

// 10 bytes hold two records and the two bytes "ij". The third read returns false but still copies
// those two, so a caller can't take a false result to mean that the record is untouched.
TEST_F(FileBufferTest, PartialLastRecordIsCopiedAndReportedShort) {
  WriteFileBytes(Path("partial.dat"), Digits(10));
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("partial.dat"), 4, kBufferOpenExisting, SharedReadWrite, 0).ok());
  char record[4] = {'-', '-', '-', '-'};
  ASSERT_TRUE(f.ReadRecord(record));
  ASSERT_TRUE(f.ReadRecord(record));
  EXPECT_FALSE(f.ReadRecord(record));
  EXPECT_EQ(std::string(record, 4), "ijgh");  // two bytes copied over the previous record
  EXPECT_TRUE(f.Eof());
}

// In place, the bytes come from the buffer itself, one buffer at most at a time, and the block
// that crosses the buffer's end starts the next fill.
TEST_F(FileBufferTest, InPlaceReadsGiveTheBufferBytesWithoutACopy) {
  WriteFileBytes(Path("place.dat"), Digits(20));
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("place.dat"), 4, kBufferOpenExisting, SharedReadWrite, 0).ok());
  std::string seen;
  int32_t done = 0;
  // With 8 bytes of buffer, 4 gives "abcd"; 6 runs over the first buffer's end and still comes
  // back in one piece; 12 is cut to 8; the last 8 finds only the two bytes left of the 20.
  for (int32_t count : {4, 6, 12, 8}) {
    const uint8_t* at = f.ReadInPlace(count, done);
    if (done > 0) {
      EXPECT_GE(at, f.Buffer.get());
      EXPECT_LE(at + done, f.Buffer.get() + f.BufSize);
    }
    seen.append(reinterpret_cast<const char*>(at), static_cast<size_t>(done));
    seen += '|';
  }
  EXPECT_EQ(seen, "abcd|efghij|klmnopqr|st|");
  EXPECT_TRUE(f.Eof());
  // At the end the result is the current place in the buffer, not null, so callers have to look at
  // done.
  EXPECT_EQ(f.ReadInPlace(4, done), f.Buffer.get() + f.BufPos);
  EXPECT_EQ(done, 0);
}

// The start position counts bytes, not records: 6 is no multiple of the record size 4, and the
// first record is bytes 6 to 9.
TEST_F(FileBufferTest, StartPositionSkipsBytes) {
  WriteFileBytes(Path("start.dat"), Digits(12));
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("start.dat"), 4, kBufferOpenExisting, SharedReadWrite, 6).ok());
  char record[4];
  ASSERT_TRUE(f.ReadRecord(record));
  EXPECT_EQ(std::string(record, 4), "ghij");
}

TEST_F(FileBufferTest, CreateModeTruncatesAnExistingFile) {
  WriteFileBytes(Path("out.dat"), Digits(100));
  {
    TFileBuffer f(testing::TestFiles(), 16);
    ASSERT_TRUE(f.Open(Path("out.dat"), 5, kBufferCreate, SharedReadWrite, 0).ok());
    EXPECT_TRUE(f.Created);
    // These 15 bytes fit in the buffer of 16, so they reach the file only with the Close below.
    for (int i = 0; i < 3; ++i) (void)f.WriteRecord("ABCDE");
    (void)f.Close();
    EXPECT_TRUE(f.Created);  // survives the close
  }
  EXPECT_EQ(ReadFileBytes(Path("out.dat")), "ABCDEABCDEABCDE");
}

// Ten records of 5 bytes make 50 bytes. The fourth record covers bytes 15 to 19, so its first byte
// ends one buffer and the other four start the next.
TEST_F(FileBufferTest, RecordsStraddlingTheBufferEndAreSplitOnePlatformWritePerBuffer) {
  WriteCounter platform(testing::Posix());
  Files files(platform);
  std::string expected;
  {
    TFileBuffer f(files, 16);
    ASSERT_TRUE(f.Open(Path("split.dat"), 5, kBufferCreate, SharedReadWrite, 0).ok());
    for (int i = 0; i < 10; ++i) {
      const std::string record = std::string(4, static_cast<char>('0' + i)) + "|";
      (void)f.WriteRecord(record.data());
      expected += record;
    }
  }  // the destructor flushes the last partial buffer
  EXPECT_EQ(ReadFileBytes(Path("split.dat")), expected);
  EXPECT_EQ(platform.writes, 4);  // 16 + 16 + 16 + 2 bytes
}

// The two bytes already buffered have to come out ahead of the long block, which is almost four
// buffers long.
TEST_F(FileBufferTest, BlockLongerThanTheBufferIsWrittenWhole) {
  {
    TFileBuffer f(testing::TestFiles(), 8);
    ASSERT_TRUE(f.Open(Path("long.dat"), 1, kBufferCreate, SharedReadWrite, 0).ok());
    (void)f.WriteBlock("xy", 2);
    (void)f.WriteBlock(Digits(30).data(), 30);
  }
  EXPECT_EQ(ReadFileBytes(Path("long.dat")), "xy" + Digits(30));
}

TEST_F(FileBufferTest, AppendModeWritesAfterTheExistingBytes) {
  WriteFileBytes(Path("log.dat"), "abc");
  {
    TFileBuffer f(testing::TestFiles(), 8);
    ASSERT_TRUE(f.Open(Path("log.dat"), 1, kBufferAppend, SharedReadWrite, 0).ok());
    EXPECT_FALSE(f.Created);
    (void)f.WriteBlock("de", 2);
  }
  EXPECT_EQ(ReadFileBytes(Path("log.dat")), "abcde");
}

// The new file has no bytes, so it is created and at its end at the same time.
TEST_F(FileBufferTest, OpenOrCreateCreatesAMissingFile) {
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("new.dat"), 1, kBufferOpenOrCreate, SharedReadWrite, 0).ok());
  EXPECT_TRUE(f.Created);
  EXPECT_TRUE(f.Eof());
  (void)f.Close();
  EXPECT_EQ(FileSize(Path("new.dat")), 0);
}

// Only a missing file may be created. EIO says nothing about the file being absent, and falling
// back to creation here would wipe out "keep".
TEST_F(FileBufferTest, OpenOrCreateNeverTruncatesAnExistingFileThatCannotBeOpened) {
  WriteFileBytes(Path("held.dat"), "keep");
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailOpen("held.dat", EIO);
  TFileBuffer f(files, 8);
  EXPECT_FALSE(f.Open(Path("held.dat"), 1, kBufferOpenOrCreate, SharedReadWrite, 0).ok());
  EXPECT_FALSE(f.IsOpen);
  EXPECT_FALSE(f.Created);
  EXPECT_EQ(ReadFileBytes(Path("held.dat")), "keep");
}

// The path exists, so the failed open must not pass for a missing file either.
TEST_F(FileBufferTest, OpenOrCreateOnADirectoryFailsAndCreatesNothing) {
  MakeDirs(Path("area"));
  FaultPlatform platform(testing::Posix());  // counts the retry pauses instead of sleeping
  Files files(platform);
  TFileBuffer f(files, 8);
  EXPECT_FALSE(f.Open(Path("area"), 1, kBufferOpenOrCreate, SharedReadWrite, 0).ok());
  EXPECT_FALSE(f.IsOpen);
  EXPECT_FALSE(f.Created);
}

// An unknown mode has to fail without leaving a file, an open handle or a buffer behind.
TEST_F(FileBufferTest, InvalidModesOpenNothing) {
  for (uint8_t mode : {uint8_t{0}, uint8_t{5}, uint8_t{255}}) {
    TFileBuffer f(testing::TestFiles(), 8);
    EXPECT_FALSE(f.Open(Path("never.dat"), 1, mode, SharedReadWrite, 0).ok()) << int(mode);
    EXPECT_FALSE(f.IsOpen);
    EXPECT_EQ(f.Buffer, nullptr);
    EXPECT_FALSE(FileExists(Path("never.dat")));
  }
}

// The code tells a missing file, 2, from one that opens but can't be read, 101 in the next test.
TEST_F(FileBufferTest, MissingFileInModeOneFailsWithCodeTwo) {
  TFileBuffer f(testing::TestFiles(), 8);
  EXPECT_EQ(f.Open(Path("missing.dat"), 1, kBufferOpenExisting, SharedReadWrite, 0).code(), 2);
  EXPECT_EQ(f.Buffer, nullptr);
}

// The open itself succeeds and the first read fails at byte 0. Open then has to undo its work,
// closing the file and releasing the buffer, and still return the read's error rather than the
// outcome of the close.
TEST_F(FileBufferTest, FailedFirstFillClosesAndKeepsTheReadError) {
  WriteFileBytes(Path("bad.dat"), Digits(20));
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailReadsAfter("bad.dat", 0);
  TFileBuffer f(files, 8);
  EXPECT_EQ(f.Open(Path("bad.dat"), 1, kBufferOpenExisting, SharedReadWrite, 0).code(), 101);
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(f.Buffer, nullptr);
}

// "abc" fills 3 of 8 bytes and is still in the buffer when the second Open comes. That call must
// write it to the first file before the buffer is used for the second, or the bytes would be lost
// or land in the wrong file.
TEST_F(FileBufferTest, ReopeningFlushesThePreviousFile) {
  TFileBuffer f(testing::TestFiles(), 8);
  ASSERT_TRUE(f.Open(Path("first.dat"), 3, kBufferCreate, SharedReadWrite, 0).ok());
  (void)f.WriteRecord("abc");
  WriteFileBytes(Path("second.dat"), "xyz");
  ASSERT_TRUE(f.Open(Path("second.dat"), 3, kBufferOpenExisting, SharedReadWrite, 0).ok());
  EXPECT_EQ(ReadFileBytes(Path("first.dat")), "abc");
  char record[3];
  ASSERT_TRUE(f.ReadRecord(record));
  EXPECT_EQ(std::string(record, 3), "xyz");
}

TEST_F(FileBufferTest, WriteFailureIsReturnedByTheWrite) {
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  // Opening writes nothing, so all 4 bytes are still free when the block of 10 fills the buffer
  // and its 8 bytes go out.
  platform.FailWritesAfter("full.dat", 4);
  TFileBuffer f(files, 8);
  ASSERT_TRUE(f.Open(Path("full.dat"), 1, kBufferCreate, SharedReadWrite, 0).ok());
  // The first full buffer does not fit.
  EXPECT_EQ(f.WriteBlock(Digits(10).data(), 10).code(), 101);
}

}  // namespace
}  // namespace tarpon
