/*
 * Checks which syncs a barrier asks of the platform after files were written or erased, or failed
 * to sync. The tests put small files through files_, run Barrier or FlushWrittenFiles, and compare
 * the log and count of syncs that platform_ kept. Written paths stay noted in files_ between
 * calls, so a second barrier in the same test shows what the first one left over.
 */
#include "files/barrier.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_io.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::FaultPlatform;
using testing::TempDir;

// A failed ASSERT returns from this helper only, so the calling test still runs on.
void Put(Files& files, const std::string& path) {
  FileHandle f(files, path);
  int32_t done = 0;
  ASSERT_TRUE(CreateRetry(f, 1, kOpenReadWrite).ok());
  ASSERT_TRUE(WriteRetry(f, "x", 1, done).ok());
  ASSERT_EQ(CloseFile(f).code(), kIoSuccess);
}

class BarrierTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FaultPlatform platform_{testing::Posix()};
  // Built from platform_, so it has to be declared after it.
  Files files_{platform_};
};

TEST_F(BarrierTest, AFewPathsAreSyncedOneByOneEachOnce) {
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  Put(files_, dir_ / "sub/a");
  Put(files_, dir_ / "sub/a");
  NoteFileWritten(files_, dir_ / "sub//./a");  // one file under two spellings
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.SyncLog(), (std::vector<std::string>{dir_ / "sub/a", dir_ / "sub"}));
  // Nothing was written in between, so the count stays at the two syncs above.
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.Syncs(), 2);
}

TEST_F(BarrierTest, ManyPathsAreSyncedWithOneSyncOfTheirFileSystem) {
  // The <= writes one file more than kSyncEachUpTo, just past the limit for single syncs.
  for (size_t i = 0; i <= kSyncEachUpTo; ++i) Put(files_, dir_ / ("f" + std::to_string(i)));
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{"(file system)"});
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.Syncs(), 1);
}

TEST_F(BarrierTest, TheFirstFailedSyncIsKeptAndTheRestStaysNoted) {
  Put(files_, dir_ / "a");
  Put(files_, dir_ / "b");
  platform_.FailSyncs("/a", EIO);
  const IoStatus failed = FlushWrittenFiles(files_);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);  // b waits for the next barrier
  // The next barrier fails with the same failure until it is cleared.
  EXPECT_EQ(Barrier(files_).path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);
  ClearBarrierFailure(files_);
  const IoStatus cleared = Barrier(files_);
  EXPECT_TRUE(cleared.ok());
  // Entry 0 is the failed try at a, which counts as a sync; b comes next.
  EXPECT_EQ(platform_.SyncLog()[1], dir_ / "b");
  EXPECT_EQ(cleared.path(), "");
}

TEST_F(BarrierTest, AFailedSyncOfTheFileSystemNamesTheFileWhoseDataWasLost) {
  for (const char* name : {"a", "b", "c", "d"}) Put(files_, dir_ / name);
  platform_.FailSyncs("/c", EIO);
  const IoStatus failed = Barrier(files_);
  EXPECT_EQ(failed.code(), kIoWriteError);
  EXPECT_EQ(failed.path(), dir_ / "c");
  EXPECT_EQ(platform_.SyncLog().front(), "(file system)");
}

TEST_F(BarrierTest, AnErasedFileNeedsNoSyncButItsDirectoryDoes) {
  Put(files_, dir_ / "a");
  ASSERT_TRUE(EraseFile(files_, dir_ / "a").ok());
  EXPECT_EQ(platform_.Syncs(), 0);
  ASSERT_TRUE(Barrier(files_).ok());
  // The log has the directory without the last character of Path(), hence the substr.
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{dir_.Path().substr(0, dir_.Path().size() - 1)});
}

}  // namespace
}  // namespace tarpon
