// tarpon-update --dry-run through the real program: it prints what a real run on an identical
// installation prints, ends with its own block, and leaves the installation as it was, byte for
// byte, times and entries included; a run that fails is reported with its exit code; a dry run
// killed at any point changes nothing and leaves nothing that a later run minds; each refusal
// changes nothing. The overlays need root here (CI runs as root) or a kernel that gives an
// unprivileged user a user namespace; the cases say why they skip otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dry_run.h"
#include "driver/upgrade_chain.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/fixtures.h"

extern char** environ;

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnchanged = "Nothing of the installation was changed: this was a dry run";

// Everything of a tree that a dry run must not touch: every entry with its type, size, mode,
// owner and its three times, and every file's bytes. Read through a mount that keeps access
// times, so that taking it changes none.
std::string ExactState(const std::string& dir, bool accessTimes = true) {
  const std::string q = Quoted(dir);
  const std::string format = accessTimes ? "%p %y %s %m %U %G %T@ %C@ %A@ %l\\n" : "%p %y %s %m %U %G %T@ %C@ %l\\n";
  std::string out;
  Shell("unshare --mount --propagation private sh -c \"mount --bind " + q + " " + q + " && mount -o remount,bind,noatime " +
            q + " " + q + " && cd " + q + " && find . -printf '" + format +
            "' | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum\"",
        &out);
  return out;
}

// Sets every access time of the tree far back, so that any read of it would move one.
void AgeAccessTimes(const std::string& dir) {
  std::string out;
  Shell("find " + Quoted(dir) + " -exec touch -a -h -d 2001-01-01 {} +", &out);
}

// The output without the dry run's block (from its blank line on) and with root as {ROOT}.
std::string RunPart(std::string output, const std::string& root) {
  const size_t block = output.rfind("\nDry run: ");
  if (block != std::string::npos) output.erase(block);
  for (size_t at = 0; (at = output.find(root, at)) != std::string::npos;) output.replace(at, root.size(), "{ROOT}");
  return output;
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the dry run mounts its overlays as root here";
    ::chmod(dir_.Path().c_str(), 0755);
    base_ = fs::canonical(dir_.Path()).string() + "/";
    scratch_ = base_ + "scratch";
    fs::create_directories(scratch_);
  }

  // A sample installation at base_ + name: 3 users, 1 theme.
  std::string Build(const std::string& name) {
    const std::string bbs = base_ + name + "/";
    std::string out;
    EXPECT_EQ(Shell(BinaryDir() + "/tools/tarpon-sample " + Quoted(bbs) + " --seed 7 --themes 1 --users 3 2>&1", &out), 0)
        << out;
    AgeAccessTimes(bbs);
    return bbs;
  }
  int Update(const std::string& bbs, const std::string& args, std::string* out) {
    out->clear();
    return Shell("cd " + Quoted(bbs) + " && " + BinaryDir() + "/tarpon-update " + args + " 2>&1", out);
  }
  int DryRun(const std::string& bbs, std::string* out, const std::string& extra = "") {
    return Update(bbs, "--dry-run --scratch " + Quoted(scratch_) + " " + extra, out);
  }
  bool ScratchEmpty() const { return fs::is_empty(scratch_); }

  testing::TempDir dir_;
  std::string base_, scratch_;
};

// Damage that makes a run fail, or none; the exit code and data version the run ends with.
struct RunCase {
  const char* Name;
  const char* Damage;  // shell command run in the installation root
  int Exit;
  const char* EndsAt;
};

const RunCase kRunCases[] = {
    {"clean", "true", 0, "1.12 A47"},
    {"no prompts file", "rm data/prompts.dat", 1, "1.12 A40"},
};

TEST_F(DryRunTest, PrintsWhatARealRunPrintsAndChangesNothing) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.Name);
    const std::string dry = Build(std::string("dry-") + c.Name), real = Build(std::string("real-") + c.Name);
    std::string out;
    ASSERT_EQ(Shell("cd " + Quoted(dry) + " && " + c.Damage + " && cd " + Quoted(real) + " && " + c.Damage, &out), 0);
    const std::string before = ExactState(dry);
    std::string dryOut, realOut;
    EXPECT_EQ(DryRun(dry, &dryOut), c.Exit) << dryOut;
    EXPECT_EQ(ExactState(dry), before);
    EXPECT_TRUE(ScratchEmpty());
    EXPECT_EQ(Update(real, "", &realOut), c.Exit) << realOut;
    EXPECT_EQ(RunPart(dryOut, dry), RunPart(realOut, real));
    EXPECT_NE(dryOut.find("\nDry run: the upgrade would end at data file version " + std::string(c.EndsAt) + ", exit " +
                          std::to_string(c.Exit) + ", in "),
              std::string::npos)
        << dryOut;
    EXPECT_NE(dryOut.find("\nVerified: data version " + std::string(c.EndsAt) + ": "), std::string::npos) << dryOut;
    EXPECT_EQ(dryOut.substr(dryOut.size() - std::string(kUnchanged).size() - 1), kUnchanged + std::string("\n"));
  }
}

// The child of the dry run started as pid, once it has one.
pid_t ChildOf(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    if (children >> child) return child;
    ::usleep(1000);
  }
  return 0;
}

// Killed at a few points of its run (the child, or the parent and with it the child), a dry run
// leaves the installation as it was; what it left in the scratch directory goes with the next
// dry run, and a real run then works as on an untouched installation.
TEST_F(DryRunTest, KilledAtAnyPointChangesNothing) {
  const std::string bbs = Build("bbs");
  const std::string before = ExactState(bbs);
  // SIGKILL to the child, or to the parent (the child ends with it); SIGTERM to the parent,
  // which passes it on: the run stops at its next safe point and the parent reports and cleans.
  struct Kill {
    unsigned DelayMs;
    bool Parent;
    int Signal;
  };
  for (const Kill kill : {Kill{20, false, SIGKILL}, Kill{80, false, SIGKILL}, Kill{150, false, SIGKILL},
                          Kill{60, true, SIGKILL}, Kill{60, true, SIGTERM}}) {
    SCOPED_TRACE(std::to_string(kill.DelayMs) + " ms, signal " + std::to_string(kill.Signal) +
                 (kill.Parent ? " to the parent" : " to the child"));
    const std::string program = BinaryDir() + "/tarpon-update";
    const std::string scratchArg = "--scratch=" + scratch_;
    const char* argv[] = {program.c_str(), "-n", scratchArg.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, bbs.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const pid_t child = ChildOf(pid);
    ::usleep(kill.DelayMs * 1000);
    ::kill(kill.Parent ? pid : child, kill.Signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (kill.Parent && kill.Signal == SIGKILL) {
      // The child ends with its parent; its scratch directory is left for the next dry run.
      for (int i = 0; i < 2000 && child > 0 && ::kill(child, 0) == 0; ++i) ::usleep(1000);
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_TRUE(ScratchEmpty());
    }
    EXPECT_EQ(ExactState(bbs), before);
  }
  std::string out;
  EXPECT_EQ(DryRun(bbs, &out), 0) << out;
  EXPECT_TRUE(ScratchEmpty());
  EXPECT_EQ(ExactState(bbs), before);
  EXPECT_EQ(Update(bbs, "", &out), 0) << out;
  EXPECT_EQ(out.find("Recovered"), std::string::npos) << out;
  EXPECT_NE(out.find("\nComplete!\n"), std::string::npos) << out;
}

// A live lock of a real run and a scratch directory too small or inside the installation are
// refused before anything starts, naming what is wrong; nothing changes.
TEST_F(DryRunTest, RefusalsChangeNothing) {
  const std::string bbs = Build("bbs");
  const std::string tiny = base_ + "tiny";
  fs::create_directories(tiny);
  ASSERT_EQ(::mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  const std::string layered = base_ + "layered";
  for (const char* d : {"layered", "lower", "upper", "work"}) fs::create_directories(base_ + d);
  const std::string layers = "lowerdir=" + base_ + "lower,upperdir=" + base_ + "upper,workdir=" + base_ + "work";
  ASSERT_EQ(::mount("overlay", layered.c_str(), "overlay", 0, layers.c_str()), 0) << std::strerror(errno);
  const int lock = ::open((bbs + "tarpon-update.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::string before = ExactState(bbs);
  struct Refusal {
    std::string Extra, Line;
  };
  std::string out;
  EXPECT_EQ(DryRun(bbs, &out), 1) << out;
  EXPECT_NE(out.find("\nAnother run is working on this installation\n"), std::string::npos) << out;
  ::close(lock);
  for (const Refusal& c : {Refusal{"--scratch " + tiny, "Cannot keep the dry run's changes in " + tiny + ": the run needs "},
                           Refusal{"--scratch " + layered, "Cannot keep the dry run's changes in " + layered +
                                                               ": it is on an overlay file system, which an overlay does "
                                                               "not take as its upper layer"},
                           Refusal{"--scratch " + bbs + "data", "Cannot keep the dry run's changes in " + bbs +
                                                                     "data: it lies in " + bbs.substr(0, bbs.size() - 1)}}) {
    EXPECT_EQ(Update(bbs, "-n " + c.Extra, &out), 1) << out;
    EXPECT_NE(out.find(c.Line), std::string::npos) << out;
  }
  EXPECT_EQ(ExactState(bbs), before);
  EXPECT_TRUE(fs::is_empty(tiny));
  EXPECT_TRUE(fs::is_empty(layered));
  ::umount(tiny.c_str());
  ::umount(layered.c_str());
}

// An unprivileged operator's dry run, in a user namespace of its own: skipped where the kernel
// gives none.
TEST_F(DryRunTest, AnUnprivilegedUserRunsInAUserNamespace) {
  const std::string bbs = Build("bbs");
  std::string out;
  ASSERT_EQ(Shell("chown -R 65534:65534 " + Quoted(bbs) + " " + Quoted(scratch_), &out), 0) << out;
  // A user namespace may not change the access-time flags of the mounts it inherits: reads
  // there move access times as any reader's do.
  const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (Shell(as + "unshare --user --mount true 2>&1", &out) != 0) {
    GTEST_SKIP() << "this kernel gives an unprivileged user no user namespace: " << out;
  }
  const std::string before = ExactState(bbs, false);
  out.clear();
  EXPECT_EQ(Shell("cd " + Quoted(bbs) + " && " + as + BinaryDir() + "/tarpon-update -n --scratch " + Quoted(scratch_) +
                      " 2>&1",
                  &out),
            0)
      << out;
  EXPECT_NE(out.find("Dry run: the upgrade would end at data file version 1.12 A47, exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find(kUnchanged), std::string::npos) << out;
  EXPECT_EQ(out.find("Running as"), std::string::npos) << out;
  EXPECT_EQ(ExactState(bbs, false), before);
  EXPECT_TRUE(ScratchEmpty());
}

// A system that refuses the namespace (here through the seam) gets the refusal and its hint, and
// no run at all.
class RefusingNamespaces : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  int PrivateMountNamespace() override { return -EPERM; }
};

class DryRunSeamTest : public ChainTest {};

TEST_F(DryRunSeamTest, ASystemWithoutOverlaysIsRefusedAndNothingChanges) {
  UseSmallSample();
  Build();
  const auto before = ExactTree();
  RefusingNamespaces refusing(platform_);
  const char* argv[] = {"tarpon-update", "--dry-run"};
  testing::CaptureOutput capture;
  const int code = RunUpdater(refusing, BuildUpgradeChain(RealConversions()), 2, argv, testing::TestConsole());
  EXPECT_EQ(code, 1);
  EXPECT_NE(capture.Text().find("A dry run needs a private overlay of the installation, which this system refuses: "
                                "Operation not permitted\nRun it as root, or allow unprivileged user namespaces"),
            std::string::npos)
      << capture.Text();
  EXPECT_EQ(capture.Text().find("Current data file version"), std::string::npos) << capture.Text();
  EXPECT_EQ(ExactTree(), before);
}

TEST(OverlayTreesTest, KeepsOnlyTheTreesNoOtherHolds) {
  EXPECT_EQ(OverlayTrees({"/bbs", "/bbs/data", "/msgs/a", "/bbs/text/x", "/msgs/a/b", "/msgsx", "/bbs"}),
            (std::vector<std::string>{"/bbs", "/msgs/a", "/msgsx"}));
}

}  // namespace
}  // namespace tarpon::chain
