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

void Put(const std::string& path) {
  FileHandle f(testing::TestFiles(), path);
  int32_t done = 0;
  ASSERT_TRUE(CreateRetry(f, 1, kOpenReadWrite).ok());
  ASSERT_TRUE(WriteRetry(f, "x", 1, done).ok());
  ASSERT_EQ(CloseFile(f).code(), kIoSuccess);
}

class BarrierTest : public ::testing::Test {
 protected:
  ~BarrierTest() override {
    ForgetNotedChanges(testing::TestFiles());
    ClearBarrierFailure(testing::TestFiles());
  }
  TempDir dir_;
  FaultPlatform platform_;
};

TEST_F(BarrierTest, AFewPathsAreSyncedOneByOneEachOnce) {
  ASSERT_TRUE(MakeDirPath(testing::TestFiles(), dir_ / "sub").ok());
  Put(dir_ / "sub/a");
  Put(dir_ / "sub/a");
  Put(dir_ / "b");
  NoteFileWritten(testing::TestFiles(), dir_ / "sub//./a");  // one file under two spellings
  ASSERT_TRUE(Barrier(testing::TestFiles()).ok());
  const std::string root = dir_.Path().substr(0, dir_.Path().size() - 1);
  EXPECT_EQ(platform_.SyncLog(), (std::vector<std::string>{dir_ / "b", dir_ / "sub/a", root, root + "/sub"}));
  ASSERT_TRUE(Barrier(testing::TestFiles()).ok());
  EXPECT_EQ(platform_.Syncs(), 4);
}

TEST_F(BarrierTest, ManyPathsAreSyncedWithOneSyncOfTheirFileSystem) {
  for (size_t i = 0; i <= kSyncEachUpTo; ++i) Put(dir_ / ("f" + std::to_string(i)));
  ASSERT_TRUE(Barrier(testing::TestFiles()).ok());
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{"(file system)"});
  ASSERT_TRUE(Barrier(testing::TestFiles()).ok());
  EXPECT_EQ(platform_.Syncs(), 1);
}

TEST_F(BarrierTest, TheFirstFailedSyncIsKeptAndTheRestStaysNoted) {
  Put(dir_ / "a");
  Put(dir_ / "b");
  platform_.FailSyncs("/a", EIO);
  const IoStatus failed = Barrier(testing::TestFiles());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);  // b waits for the next barrier
  // The next barrier fails with the same failure until it is cleared.
  EXPECT_EQ(Barrier(testing::TestFiles()).path(), dir_ / "a");
  EXPECT_EQ(platform_.Syncs(), 1);
  ClearBarrierFailure(testing::TestFiles());
  const IoStatus cleared = Barrier(testing::TestFiles());
  EXPECT_TRUE(cleared.ok());
  EXPECT_EQ(platform_.SyncLog()[1], dir_ / "b");
  EXPECT_EQ(cleared.path(), "");
}

TEST_F(BarrierTest, AnErasedFileNeedsNoSyncButItsDirectoryDoes) {
  Put(dir_ / "a");
  ASSERT_TRUE(EraseFile(testing::TestFiles(), dir_ / "a").ok());
  EXPECT_EQ(platform_.Syncs(), 0);
  ASSERT_TRUE(Barrier(testing::TestFiles()).ok());
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{dir_.Path().substr(0, dir_.Path().size() - 1)});
}

}  // namespace
}  // namespace tarpon
