// The crash runs the sweeps of the driver and chain tests are made of.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

// Creates the files a, b and c in dir through the seam: three changing operations. The exit
// code counts the creations that failed.
int CreateThreeFiles(Platform& platform, const TempDir& dir) {
  int failed = 0;
  for (const char* name : {"a", "b", "c"}) {
    const int fd = platform.Open(dir / name, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      failed += fd == -ENOSPC ? 1 : 100;
      continue;
    }
    platform.Close(fd);
  }
  return failed;
}

TEST(CrashSweepTest, ACrashRunStopsBeforeItsKthChangingOperation) {
  TempDir dir;
  EXPECT_EQ(RunCrashingAt(2, Posix(), [&](Platform& p) { return CreateThreeFiles(p, dir); }).ExitCode, kCrashExitCode);
  EXPECT_TRUE(FileExists(dir / "a"));
  EXPECT_FALSE(FileExists(dir / "b"));
  EXPECT_FALSE(FileExists(dir / "c"));
}

TEST(CrashSweepTest, ADiskFullRunFailsFromItsKthChangingOperationOn) {
  TempDir dir;
  EXPECT_EQ(RunWithDiskFullFrom(2, Posix(), [&](Platform& p) { return CreateThreeFiles(p, dir); }).ExitCode, 2);
  EXPECT_TRUE(FileExists(dir / "a"));
  EXPECT_FALSE(FileExists(dir / "b"));
}

TEST(CrashSweepTest, ARecoverySweepWhoseRunDoesNotCrashSaysSoAndStops) {
  int rebuilt = 0, compared = 0;
  const std::vector<std::string> results = CrashEveryOperationOfARecovery(
      3, Posix(), [&] { ++rebuilt; }, [](Platform&) { return 0; },
      [&] {
        ++compared;
        return std::string();
      });
  EXPECT_EQ(results, std::vector<std::string>{"the run to crash at operation 3 ended with 0, not in a crash"});
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(compared, 0);
}

}  // namespace
}  // namespace tarpon::testing
