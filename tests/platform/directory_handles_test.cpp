// Paths resolved through directory handles beneath the seam: a directory swapped for a link
// after a run first named it cannot send a later call elsewhere, and no file is created,
// truncated, renamed over, erased or given new times through a link left as its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Creates path with the given text through the POSIX platform. Returns 0 or -errno.
int Create(const std::string& path, const std::string& text) {
  Platform& p = testing::Posix();
  const int fd = p.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fd;
  const int64_t written = p.Write(fd, text.data(), text.size());
  p.Close(fd);
  return written < 0 ? static_cast<int>(written) : 0;
}

class DirectoryHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_ / "d/first", "first");
    WriteFileBytes(dir_ / "elsewhere/keep", "keep");
  }
  // Moves d aside and leaves a link to elsewhere in its place, as a board's account could.
  void SwapForLink() {
    fs::rename(dir_ / "d", dir_ / "d.aside");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "d");
  }
  TempDir dir_;
};

// Under a scope the handle of d, opened by the first call, stays the directory that was checked.
// Without one every call resolves its directory afresh and follows the new link, as it must
// for a directory that an operator made a link on purpose.
TEST_F(DirectoryHandlesTest, ADirectorySwappedForALinkKeepsTheCallsOfAScope) {
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "scoped" : "unscoped");
    SetUp();
    {
      std::optional<DirectoryHandleScope> scope;
      if (scoped) scope.emplace(testing::Posix());
      struct stat st;
      ASSERT_EQ(testing::Posix().Stat(dir_ / "d/first", &st), 0);
      SwapForLink();
      ASSERT_EQ(Create(dir_ / "d/second", "second"), 0);
      ASSERT_EQ(testing::Posix().Rename(dir_ / "d/second", dir_ / "d/third"), 0);
    }
    EXPECT_EQ(FileExists(dir_ / "d.aside/third"), scoped);
    EXPECT_EQ(FileExists(dir_ / "elsewhere/third"), !scoped);
    fs::remove(dir_ / "d");
    fs::remove_all(dir_ / "d.aside");
    fs::remove_all(dir_ / "elsewhere");
  }
}

// A directory the run renames or removes itself is resolved again: its name now leads elsewhere.
TEST_F(DirectoryHandlesTest, ADirectoryTheRunMovesIsResolvedAgain) {
  DirectoryHandleScope scope(testing::Posix());
  Platform& p = testing::Posix();
  struct stat st;
  ASSERT_EQ(p.Stat(dir_ / "d/first", &st), 0);
  ASSERT_EQ(p.Rename(dir_ / "d", dir_ / "moved"), 0);
  ASSERT_EQ(p.MakeDir(dir_ / "d", 0755), 0);
  ASSERT_EQ(Create(dir_ / "d/new", "new"), 0);
  EXPECT_TRUE(FileExists(dir_ / "d/new"));
  EXPECT_FALSE(FileExists(dir_ / "moved/new"));
  ASSERT_EQ(p.Unlink(dir_ / "d/new"), 0);
  ASSERT_EQ(p.RemoveDir(dir_ / "d"), 0);
  ASSERT_EQ(p.MakeDir(dir_ / "d", 0755), 0);
  EXPECT_EQ(Create(dir_ / "d/again", "again"), 0);
  EXPECT_TRUE(FileExists(dir_ / "d/again"));
}

// A link left as the name of a file: reading follows it, as it always did; every call that
// replaces or erases the name acts on the link itself and leaves its target as it was.
TEST_F(DirectoryHandlesTest, ALinkLeftAsAFileNameIsNeverWrittenThrough) {
  Platform& p = testing::Posix();
  const std::string link = dir_ / "d/users.new", target = dir_ / "elsewhere/keep";
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "scoped" : "unscoped");
    std::optional<DirectoryHandleScope> scope;
    if (scoped) scope.emplace(testing::Posix());
    fs::create_symlink(target, link);
    const int fd = p.Open(link, O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    p.Close(fd);
    EXPECT_EQ(Create(link, "overwritten"), -ELOOP);
    EXPECT_EQ(p.Open(link, O_RDWR | O_TRUNC, 0), -ELOOP);
    const struct timespec times[2] = {{1, 0}, {1, 0}};
    EXPECT_EQ(p.SetTimes(link, times), 0);
    WriteFileBytes(dir_ / "d/replacement", "replacement");
    EXPECT_EQ(p.Rename(dir_ / "d/replacement", link), 0);
    EXPECT_EQ(ReadFileBytes(link), "replacement");
    fs::remove(link);
    fs::create_symlink(target, link);
    EXPECT_EQ(p.Unlink(link), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
  struct stat after;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(ReadFileBytes(target), "keep");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

}  // namespace
}  // namespace tarpon
