// A run the disk cannot hold is refused before its first step: the peak need per file system,
// as the check computes it, against the free space; nothing is changed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/disk_space.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

TEST(SpaceRefusalTest, NamesTheFileSystemTheNeedTheFreeSpaceAndTheLighterRun) {
  struct Case {
    std::vector<SpaceNeed> needs, withoutUndo;
    const char* refusal;
  };
  const Case cases[] = {
      {{{"/bbs/", 312'111'104, 54'046'720}}, {{"/bbs/", 150'000'001, 54'046'720}},
       "Not enough free space on /bbs/ for this run: it needs 313 MB at its peak, 54 MB are free. Free 259 MB, or "
       "run with --no-undo (it needs 151 MB)"},
      {{{"/bbs/", 2'000'000, 1'999'999}}, {},
       "Not enough free space on /bbs/ for this run: it needs 2 MB at its peak, 1 MB are free. Free 1 MB"},
      // The second file system is the one short of room.
      {{{"/bbs/", 10, 1'000'000}, {"/data/", 3'500'000, 500'000}}, {{"/data/", 1'000'000, 500'000}},
       "Not enough free space on /data/ for this run: it needs 4 MB at its peak, 0 MB are free. Free 4 MB, or run "
       "with --no-undo (it needs 1 MB)"},
      {{{"/bbs/", 1'000'000, 1'000'000}}, {}, ""},
      {{{"/bbs/", 1'000'000, -1}}, {}, ""},  // free space unknown: no refusal
      {{}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SpaceRefusal(c.needs, c.withoutUndo), c.refusal);
}

// A platform whose file systems have the given free bytes.
class SmallDisk : public ForwardingPlatform {
 public:
  SmallDisk(Platform& base, uint64_t free) : ForwardingPlatform(base), free_(free) {}
  int FreeBytes(const std::string&, uint64_t* bytes) override {
    *bytes = free_;
    return 0;
  }

 private:
  uint64_t free_;
};

class DiskSpaceTest : public ChainTest {
 protected:
  DiskSpaceTest() { UseSmallSample(); }
};

TEST_F(DiskSpaceTest, ARunTheDiskCannotHoldChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Build());
  const Snapshot before = Take(false);
  {
    SmallDisk disk(platform_, 4096);
    EXPECT_EQ(Run(disk), 1);
  }
  const std::string prefix = "Not enough free space on " + Root() + " for this run: it needs ";
  EXPECT_NE(output_.find("Latest data file revision is..: v1.12 A47\n\n" + prefix), std::string::npos) << output_;
  EXPECT_NE(output_.find(" MB at its peak, 0 MB are free. Free "), std::string::npos) << output_;
  EXPECT_NE(output_.find(" MB, or run with --no-undo (it needs "), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Updating"), std::string::npos) << output_;
  EXPECT_EQ(testing::FirstDifference(before, Take(false)), "");
  EXPECT_EQ(Run(), 0) << output_;
}

// The same on a real file system too small for the run: a tmpfs mounted for the test, which
// needs root (CI runs as root).
TEST(DiskSpaceProgramTest, ASmallFileSystemRefusesTheRunAndTheTreeStaysAsItWas) {
  testing::TempDir dir;
  const std::string mount = dir.Path() + "fs";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  // Room for the sample (about 400 kB in whole blocks) but not for the run (some 740 kB more).
  if (::mount("tarpon-test", mount.c_str(), "tmpfs", 0, "size=640k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << "): the test needs root";
  }
  const std::string bbs = mount + "/bbs";
  std::string out;
  const std::string bin = BinaryDir();
  EXPECT_EQ(Shell(bin + "/tools/tarpon-sample --users 100 " + bbs, &out), 0) << out;
  std::string before;
  Shell("cd " + bbs + " && find . -mindepth 1 -printf '%p %s %T@\\n' | sort", &before);
  out.clear();
  const int code = Shell("cd " + bbs + " && " + bin + "/tarpon-update 2>&1", &out);
  std::string after;
  Shell("cd " + bbs + " && find . -mindepth 1 -printf '%p %s %T@\\n' | sort", &after);
  ::umount(mount.c_str());
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Not enough free space on " + bbs + "/ for this run: it needs "), std::string::npos) << out;
  EXPECT_NE(out.find("tarpon-update: Not enough free space on "), std::string::npos) << out;
  EXPECT_EQ(out.find("Updating"), std::string::npos) << out;
  // The lock file came and went; every other entry is as it was.
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace tarpon::chain
