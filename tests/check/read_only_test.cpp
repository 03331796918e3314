// The check never changes the installation: no call of the platform that changes the file
// system is made, and the tree is byte for byte and time for time what it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "platform/platform.h"
#include "tests/check/installation_fixture.h"
#include "tests/check/problems.h"
#if __has_include("tools/sample_installation.h")
#include "tests/check/upgraded_sample.h"
#endif
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

// Records every call that would change a file or directory.
class ChangeWatchingPlatform : public ForwardingPlatform {
 public:
  explicit ChangeWatchingPlatform(Platform& base) : ForwardingPlatform(base) {}

  // The calls are kept in the order they were made, so the first entry is the earliest change, the
  // one ExpectUnchangedByCheck shows on failure.
  const std::vector<std::string>& Changes() const { return changes_; }

  int Open(const std::string& p, int flags, mode_t m) override {
    // The access mode is a field, not a flag, so it is masked out before it is compared: O_RDONLY
    // | O_CLOEXEC records nothing, O_WRONLY and O_RDWR do. O_CREAT and O_TRUNC count even on a
    // read-only open, since O_RDONLY | O_CREAT can still make a file.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0) changes_.push_back("open " + p);
    return ForwardingPlatform::Open(p, flags, m);
  }
  int64_t Write(int fd, const void* b, size_t n) override {
    // Like the other overrides, this records before it forwards, so an attempt that fails counts
    // as a change too. Only a descriptor is known here, hence no path.
    changes_.push_back("write");
    return ForwardingPlatform::Write(fd, b, n);
  }
  int64_t CopyRange(int from, int to, size_t n) override {
    changes_.push_back("copy");
    return ForwardingPlatform::CopyRange(from, to, n);
  }
  int Truncate(int fd, int64_t l) override {
    changes_.push_back("truncate");
    return ForwardingPlatform::Truncate(fd, l);
  }
  int Rename(const std::string& a, const std::string& b) override {
    changes_.push_back("rename " + a);
    return ForwardingPlatform::Rename(a, b);
  }
  int Unlink(const std::string& p) override {
    changes_.push_back("unlink " + p);
    return ForwardingPlatform::Unlink(p);
  }
  int MakeDir(const std::string& p, mode_t m) override {
    changes_.push_back("mkdir " + p);
    return ForwardingPlatform::MakeDir(p, m);
  }
  int RemoveDir(const std::string& p) override {
    changes_.push_back("rmdir " + p);
    return ForwardingPlatform::RemoveDir(p);
  }
  int SetTimes(const std::string& p, const struct timespec t[2]) override {
    changes_.push_back("set times " + p);
    return ForwardingPlatform::SetTimes(p, t);
  }

 private:
  std::vector<std::string> changes_;
};

// Every entry below root with its kind, mode, size, modification time and contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Sorted by path, so two snapshots compare equal whatever order the directory iterator visits
  // the entries in.
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st;
    ::lstat(path.c_str(), &st);
    // These facts are compared as text, not read as numbers: 5 s and 7 ns give "5.7", without
    // padding. The access time is left out because reading a file may move it, and Snapshot itself
    // reads files.
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) facts += " " + ReadFileBytes(path);
    tree[path] = facts;
  }
  return tree;
}

// The installation is a CheckInstallationFixture or an UpgradedSample.
template <typename Installation>
void ExpectUnchangedByCheck(Installation& install) {
  const auto before = Snapshot(install.Root());
  // Changes are still carried out on the real platform, so the two expectations complement each
  // other: the recorder sees a change that was undone again, and the snapshots see one made around
  // the platform.
  ChangeWatchingPlatform watch(Posix());
  const CheckReport report = install.Check(watch);
  (void)ReportText(report);
  (void)ReportJson(report);
  // front() is evaluated only when the expectation fails, and then the list has an entry; on an
  // empty vector the call would be undefined.
  EXPECT_TRUE(watch.Changes().empty()) << watch.Changes().front();
  EXPECT_EQ(Snapshot(install.Root()), before);
}

TEST(ReadOnlyTest, CheckingACleanInstallationChangesNothing) {
  CheckInstallationFixture install;
  ExpectUnchangedByCheck(install);
}

TEST(ReadOnlyTest, CheckingAnInstallationFullOfProblemsChangesNothing) {
  CheckInstallationFixture install;
  EraseFileForTest(install.DataFile("prompts.dat"));
  install.Append(install.DataFile("users.dat"), 10);
  install.WriteMessageBases({"general", "general"});
  install.WriteThemes({{"Blue", "oldthemes/blue/"}, {"BLUE", "oldthemes/blue2/"}, {"..", "oldthemes/up/"}});
  MakeDirs(install.Root() + "oldthemes/blue/text/sub/");
  MakeDirs(install.Root() + "tarpon-update.journal/");
  // Without this guard the test could pass on an installation the check finds clean, and would
  // then show no more than the test above.
  ASSERT_EQ(install.Check().ExitCode, kCheckProblems);
  ExpectUnchangedByCheck(install);
}

TEST(ReadOnlyTest, CheckingLeavesTheFileSystemUntouchedAtEveryVersion) {
  for (const char* version : {"1.12 A19", "1.12 A39", "1.12 A40", "1.12 A46", "1.12 A47"}) {
    CheckInstallationFixture install;
    install.SetVersion(version);
    ExpectUnchangedByCheck(install);
  }
}

#if __has_include("tools/sample_installation.h")
// The verifier reads every record file of an upgraded installation, damaged or not.
TEST(ReadOnlyTest, VerifyingAnUpgradedInstallationChangesNothing) {
  UpgradedSample sample;
  ASSERT_EQ(sample.Check().ExitCode, kCheckClean) << ProblemList(sample.Check());
  ExpectUnchangedByCheck(sample);
  // ExpectUnchangedByCheck takes a new first snapshot on each call, so this write by the test
  // itself is not mistaken for one by the check.
  WriteFileBytes(sample.DataFile("users.dat"), ReadFileBytes(sample.DataFile("users.dat")) + "xx");
  ASSERT_EQ(sample.Check().ExitCode, kCheckProblems);
  ExpectUnchangedByCheck(sample);
}
#endif

}  // namespace
}  // namespace tarpon::testing
