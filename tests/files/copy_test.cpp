#include "files/copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::FaultPlatform;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// CopyRange copies at most limit bytes a call; with limit 0 it copies nothing and reports the
// end, as it does for a file whose size the system does not know (those of /proc).
class ShortCopies : public ForwardingPlatform {
 public:
  ShortCopies(Platform& base, int64_t limit) : ForwardingPlatform(base), limit_(limit) {}
  int64_t CopyRange(int from, int to, size_t count) override {
    if (limit_ < 0) return base_.CopyRange(from, to, count);
    return limit_ == 0 ? 0 : base_.CopyRange(from, to, std::min(count, static_cast<size_t>(limit_)));
  }

 private:
  int64_t limit_;
};

// Bytes that differ from block to block and from the start of one to its end.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 12));
  return bytes;
}

class CopyTest : public ::testing::Test {
 protected:
  // Opens source at from and target (holding "head") at its end, copies through p and closes
  // both; the positions after the copy go to *ends.
  CopyResult Copy(Platform& p, int64_t from, std::pair<int64_t, int64_t>* ends = nullptr) {
    WriteFileBytes(dir_ / "dst", "head");
    const int in = p.Open(dir_ / "src", O_RDONLY, 0);
    const int out = p.Open(dir_ / "dst", O_WRONLY, 0);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    EXPECT_EQ(p.Seek(in, from, SEEK_SET), from);
    EXPECT_EQ(p.Seek(out, 0, SEEK_END), 4);
    const CopyResult result = CopyToEnd(p, in, out);
    if (ends != nullptr) *ends = {p.Seek(in, 0, SEEK_CUR), p.Seek(out, 0, SEEK_CUR)};
    p.Close(in);
    p.Close(out);
    return result;
  }

  TempDir dir_;
  FaultPlatform fault_{testing::Posix()};
};

// However the system copies, or refuses to, the target gets the source's bytes from its
// position on, after its own, and both positions end past them.
TEST_F(CopyTest, EveryWayOfCopyingGivesTheSameBytes) {
  const struct {
    const char* name;
    int refusal;    // the error every CopyRange fails with, or 0
    int64_t limit;  // the most one CopyRange copies (ShortCopies), or -1
  } cases[] = {
      {"inside the kernel", 0, -1},
      {"across file systems", EXDEV, -1},
      {"an old kernel", ENOSYS, -1},
      {"a file system without it", EOPNOTSUPP, -1},
      {"a special file", EINVAL, -1},
      {"a descriptor it cannot take", EBADF, -1},
      {"in short pieces", 0, 1000},
      {"a file of unknown size", 0, 0},
  };
  const std::string source = Pattern(600001);  // more than two blocks of the read-write copy
  WriteFileBytes(dir_ / "src", source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlatform fault(testing::Posix());
    if (c.refusal != 0) fault.FailCopyRanges("", c.refusal);
    ShortCopies p(fault, c.limit);
    std::pair<int64_t, int64_t> ends;
    const CopyResult result = Copy(p, 1000, &ends);
    EXPECT_EQ(result.Error, 0);
    EXPECT_EQ(result.Bytes, 599001);
    EXPECT_EQ(fault.CopyRanges() > 0, c.limit != 0);
    EXPECT_TRUE(ReadFileBytes(dir_ / "dst") == "head" + source.substr(1000));
    EXPECT_EQ(ends, std::make_pair(int64_t{600001}, int64_t{599005}));
  }
}

// A copy that fails says so, and which side failed: a read of the source, or a write of the
// target (the kernel's copy is a write).
TEST_F(CopyTest, AFailureIsAReadOfTheSourceOrAWriteOfTheTarget) {
  const struct {
    const char* name;
    std::function<void(FaultPlatform&)> fault;
    int error;
    bool readFailed;
    int64_t bytes;  // copied before the failure, or -1 (what the reads and writes got through)
  } cases[] = {
      {"no space in the kernel's copy", [](FaultPlatform& f) { f.FailCopyRanges("dst", ENOSPC); }, ENOSPC, false, 0},
      {"an I/O error in the kernel's copy", [](FaultPlatform& f) { f.FailCopyRanges("dst", EIO); }, EIO, false, 0},
      {"a full disk after 40000 bytes", [](FaultPlatform& f) { f.FailWritesAfter("dst", 40000); }, ENOSPC, false, 40000},
      {"a full disk, copied by writes",
       [](FaultPlatform& f) {
         f.FailCopyRanges("", EXDEV);
         f.FailWritesAfter("dst", 40000);
       },
       ENOSPC, false, -1},
      {"a read error, copied by reads",
       [](FaultPlatform& f) {
         f.FailCopyRanges("", ENOSYS);
         f.FailReadsAfter("src", 40000);
       },
       EIO, true, 40000},
  };
  WriteFileBytes(dir_ / "src", Pattern(70000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlatform fault(testing::Posix());
    c.fault(fault);
    const CopyResult result = Copy(fault, 0);
    EXPECT_EQ(result.Error, -c.error);
    EXPECT_EQ(result.ReadFailed, c.readFailed);
    if (c.bytes >= 0) {
      EXPECT_EQ(result.Bytes, c.bytes);
    }
    EXPECT_LT(result.Bytes, 40001);
  }
}

// The file system shares blocks with a copy at most until one of the files changes: the copy
// keeps its own bytes.
TEST_F(CopyTest, ACopyKeepsItsBytesWhenTheSourceChanges) {
  const std::string source = Pattern(200000);
  WriteFileBytes(dir_ / "src", source);
  ASSERT_EQ(Copy(fault_, 0).Error, 0);
  const int fd = ::open((dir_ / "src").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "changed", 7, 100000), 7);
  ::close(fd);
  EXPECT_TRUE(ReadFileBytes(dir_ / "dst") == "head" + source);
}

}  // namespace
}  // namespace tarpon
