#include "files/barrier.h"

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
  Files files_{platform_};
};

TEST_F(BarrierTest, AFewPathsAreSyncedOneByOneEachOnce) {
  ASSERT_TRUE(MakeDirPath(files_, dir_ / "sub").ok());
  Put(files_, dir_ / "sub/a");
  Put(files_, dir_ / "sub/a");
  Put(files_, dir_ / "b");
  NoteFileWritten(files_, dir_ / "sub//./a");  // one file under two spellings
  ASSERT_TRUE(Barrier(files_).ok());
  const std::string root = dir_.Path().substr(0, dir_.Path().size() - 1);
  EXPECT_EQ(platform_.SyncLog(), (std::vector<std::string>{dir_ / "b", dir_ / "sub/a", root, root + "/sub"}));
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.Syncs(), 4);
}

TEST_F(BarrierTest, ManyPathsAreSyncedWithOneSyncOfTheirFileSystem) {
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
  const IoStatus failed = Barrier(files_);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);  // b waits for the next barrier
  // The next barrier fails with the same failure until it is cleared.
  EXPECT_EQ(Barrier(files_).path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);
  ClearBarrierFailure(files_);
  const IoStatus cleared = Barrier(files_);
  EXPECT_TRUE(cleared.ok());
  EXPECT_EQ(platform_.SyncLog()[1], dir_ / "b");
  EXPECT_EQ(cleared.path(), "");
}

TEST_F(BarrierTest, AnErasedFileNeedsNoSyncButItsDirectoryDoes) {
  Put(files_, dir_ / "a");
  ASSERT_TRUE(EraseFile(files_, dir_ / "a").ok());
  EXPECT_EQ(platform_.Syncs(), 0);
  ASSERT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{dir_.Path().substr(0, dir_.Path().size() - 1)});
}

}  // namespace
}  // namespace tarpon
