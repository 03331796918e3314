// The power-cut model of the tests: what a cut in each mode leaves of the changes made through
// the seam, by the durability calls made before it.
#include "tests/testing/power_cut_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "files/barrier.h"
#include "files/file_io.h"
#include "files/files.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

// The tree below root as "name=content" (directories as "name/"), in order.
std::string Tree(const std::string& root) {
  std::string out;
  for (const auto& [path, what] : SnapshotTree(root)) {
    if (!out.empty()) out += ' ';
    // For a file, the text after the first space at index 5 or later is shown, so spaces inside
    // the content survive. With no such space, npos + 1 wraps to 0 and the whole description
    // appears.
    out += what.rfind("dir", 0) == 0 ? path + "/" : path + "=" + what.substr(what.find(' ', 5) + 1);
  }
  return out;
}

// Syncs nothing itself, so the bytes stay at risk until the caller syncs them. Empty bytes skip
// the write, which also means one operation fewer for a test that counts them. A failed ASSERT
// returns from here only, and the calling test goes on.
void Put(Files& files, const std::string& path, const std::string& bytes) {
  FileHandle f(files, path);
  int32_t done = 0;
  ASSERT_TRUE(CreateRetry(f, 1, kOpenReadWrite).ok());
  if (!bytes.empty()) {
    ASSERT_TRUE(WriteRetry(f, bytes.data(), static_cast<int32_t>(bytes.size()), done).ok());
  }
  ASSERT_EQ(CloseFile(f).code(), kIoSuccess);
}

// Hands back the negative result of a failed open or else that of the sync, so a caller's
// comparison with 0 catches both. A directory needs O_DIRECTORY in flags.
int SyncPath(Platform& platform, const std::string& path, int flags) {
  int fd = platform.Open(path, O_RDONLY | flags, 0);
  if (fd < 0) return fd;
  int r = platform.Sync(fd);
  platform.Close(fd);
  return r;
}

// Change gets the directory with its trailing slash. AfterAll and AfterData are in the format of
// Tree and hold for CutMode::All and CutMode::Data.
struct Case {
  const char* Name;
  std::function<void(Files& files, const std::string& dir)> Change;
  const char* AfterAll;
  const char* AfterData;
};

TEST(PowerCutPlatformTest, ACutKeepsWhatWasMadeDurableAndNothingElse) {
  const Case cases[] = {
      {"a new file renamed over an old one without any sync",
       [](Files& files, const std::string& d) {
         // Under Data the rename survives but the unsynced bytes do not, so a.dat ends up empty;
         // under All the rename is lost too and the old file is back.
         Put(files, d + "a.new", "new");
         ASSERT_EQ(files.System().Rename(d + "a.new", d + "a.dat"), 0);
       },
       "a.dat=old b.dat=keep", "a.dat= b.dat=keep"},
      {"the new file synced, the directory not",
       [](Files& files, const std::string& d) {
         Put(files, d + "a.new", "new");
         ASSERT_EQ(SyncPath(files.System(), d + "a.new", 0), 0);
         ASSERT_EQ(files.System().Rename(d + "a.new", d + "a.dat"), 0);
       },
       "a.dat=old b.dat=keep", "a.dat=new b.dat=keep"},
      {"the new file and the directory synced",
       [](Files& files, const std::string& d) {
         Put(files, d + "a.new", "new");
         // The bytes are synced before the rename and the directory after it, so neither mode can
         // lose the content or the new name.
         ASSERT_TRUE(FlushWrittenFiles(files).ok());
         ASSERT_EQ(files.System().Rename(d + "a.new", d + "a.dat"), 0);
         ASSERT_EQ(SyncPath(files.System(), d, O_DIRECTORY), 0);
       },
       "a.dat=new b.dat=keep", "a.dat=new b.dat=keep"},
      {"an erase, a directory and a truncation without syncs",
       [](Files& files, const std::string& d) {
         ASSERT_EQ(files.System().Unlink(d + "b.dat"), 0);
         ASSERT_TRUE(MakeDirPath(files, d + "sub/deeper").ok());
         FileHandle f(files, d + "a.dat");
         ASSERT_TRUE(OpenRetry(f, 1, kOpenReadWrite).ok());
         // The truncation is undone even under Data, which keeps the erase and the new
         // directories: a.dat goes back to its last durable bytes, not to "o".
         ASSERT_TRUE(TruncateFile(f, 1).ok());
         (void)CloseFile(f);
       },
       "a.dat=old b.dat=keep", "a.dat=old sub/ sub/deeper/"},
      {"a barrier after the same changes",
       [](Files& files, const std::string& d) {
         ASSERT_TRUE(EraseFile(files, d + "b.dat").ok());
         ASSERT_TRUE(MakeDirPath(files, d + "sub/deeper").ok());
         Put(files, d + "sub/deeper/c.dat", "c");
         ASSERT_TRUE(Barrier(files).ok());
       },
       "a.dat=old sub/ sub/deeper/ sub/deeper/c.dat=c", "a.dat=old sub/ sub/deeper/ sub/deeper/c.dat=c"},
      {"syncfs makes everything durable",
       [](Files& files, const std::string& d) {
         Put(files, d + "a.dat", "rewritten");
         ASSERT_EQ(files.System().Link(d + "b.dat", d + "c.dat"), 0);
         int fd = files.System().Open(d, O_RDONLY | O_DIRECTORY, 0);
         ASSERT_EQ(files.System().SyncFileSystem(fd), 0);
         files.System().Close(fd);
       },
       "a.dat=rewritten b.dat=keep c.dat=keep", "a.dat=rewritten b.dat=keep c.dat=keep"},
  };
  for (const Case& c : cases) {
    for (CutMode mode : {CutMode::All, CutMode::Data}) {
      SCOPED_TRACE(std::string(c.Name) + ", mode " + CutModeName(mode));
      TempDir dir;
      // The starting files are written directly, before the power-cut platform exists, so they are
      // the state a cut falls back to. Each mode needs its own directory because the change and
      // the restore both alter the tree.
      WriteFileBytes(dir / "a.dat", "old");
      WriteFileBytes(dir / "b.dat", "keep");
      PowerCutPlatform power(Posix(), dir.Path());
      Files files(power);
      c.Change(files, dir.Path());
      power.RestoreDurableState(mode);
      EXPECT_EQ(Tree(dir.Path()), mode == CutMode::All ? c.AfterAll : c.AfterData);
    }
  }
}

TEST(PowerCutPlatformTest, TheChosenOperationCutsThePowerBeforeItRuns) {
  TempDir dir;
  WriteFileBytes(dir / "a.dat", "old");
  ChildRun run = RunInChild([&](std::string*) {
    PowerCutPlatform power(Posix(), dir.Path());
    Files files(power);
    // The cut ends the process, hence the child. Create and write are the first two operations and
    // the close is not counted. Data mode then keeps the name a.new without its unsynced bytes,
    // and a.dat is untouched.
    power.CutAt(3, CutMode::Data);
    Put(files, dir / "a.new", "new");                // create, write
    power.Rename(dir / "a.new", dir / "a.dat");  // the third: not run
    return 0;
  });
  EXPECT_EQ(run.ExitCode, kCrashExitCode);
  EXPECT_EQ(Tree(dir.Path()), "a.dat=old a.new=");
}

TEST(PowerCutPlatformTest, AFailedSyncMakesNothingDurable) {
  TempDir dir;
  WriteFileBytes(dir / "a.dat", "old");
  PowerCutPlatform power(Posix(), dir.Path());
  Files files(power);
  power.FailSyncAt(1);
  Put(files, dir / "a.dat", "new");
  const IoStatus flushed = FlushWrittenFiles(files);
  EXPECT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.path(), dir / "a.dat");
  ClearBarrierFailure(files);
  // Even Data, the milder mode, must bring back "old", since the only sync failed.
  power.RestoreDurableState(CutMode::Data);
  EXPECT_EQ(Tree(dir.Path()), "a.dat=old");
  // The failed sync counts, and one means the flush did not try again: a repeated fsync may
  // succeed although the kernel has already dropped the unwritten pages.
  EXPECT_EQ(power.Syncs(), 1);
}

}  // namespace
}  // namespace tarpon::testing
