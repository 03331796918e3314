// Whose rights a run started by root works with, through the real programs: an installation of
// one other account is worked on as that account, one that is root's alone as root, and any
// other is refused before anything is read. Each case has a decoy tree of root's beside the
// installation (a file only root may read, a directory only root may write) and checks that it
// stays as it was, that none of its bytes reach the installation and that nothing the run
// leaves in the board's directories belongs to root. Runs as root (the programs switch users);
// skipped elsewhere.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "journal/own_files.h"
#include "files/paths.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::SnapshotTree;
using testing::WriteFileBytes;

constexpr uid_t kBoard = 65534;  // nobody: the board's account
constexpr const char* kSecret = "only root may read this";

std::string BoardName() {
  const struct passwd* entry = ::getpwuid(kBoard);
  return entry != nullptr ? entry->pw_name : std::to_string(kBoard);
}

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the cases are runs that root starts";
    ::chmod(dir_.Path().c_str(), 0755);
    base_ = fs::canonical(dir_.Path()).string() + "/";
    bbs_ = base_ + "bbs/";
    decoy_ = base_ + "decoy/";
    WriteFileBytes(decoy_ + "secret", kSecret);
    ::chmod((decoy_ + "secret").c_str(), 0600);
    WriteFileBytes(decoy_ + "sub/users.dat", kSecret);
    ::chmod((decoy_ + "sub/users.dat").c_str(), 0600);
    WriteFileBytes(decoy_ + "sub/welcome.ans", "decoy text");
    decoyBefore_ = SnapshotTree(decoy_);
    Build();
  }

  // A fresh sample installation: 2 users, 1 theme, unless sizes say otherwise.
  void Build(const std::string& sizes = "--users 2") {
    fs::remove_all(bbs_);
    std::string out;
    ASSERT_EQ(Shell(BinaryDir() + "/tools/tarpon-sample " + Quoted(bbs_) + " --seed 7 --themes 1 " + sizes + " 2>&1", &out),
              0)
        << out;
  }
  void Sh(const std::string& command) {
    std::string out;
    ASSERT_EQ(Shell("cd " + Quoted(bbs_) + " && " + command + " 2>&1", &out), 0) << command << "\n" << out;
  }
  void GiveToBoard() { Sh("chown -R " + std::to_string(kBoard) + ":" + std::to_string(kBoard) + " ."); }
  int Run(const std::string& program, const std::string& args = "") {
    output_.clear();
    return Shell("cd " + Quoted(bbs_) + " && " + BinaryDir() + "/" + program + " " + args + " 2>&1", &output_);
  }
  int Update(const std::string& args = "") { return Run("tarpon-update", args); }

  // Nothing outside the installation changed, and nothing of root's came into it.
  void ExpectNothingLeaked() const {
    EXPECT_EQ(testing::FirstDifference(decoyBefore_, SnapshotTree(decoy_)), "");
    for (const auto& entry : fs::recursive_directory_iterator(bbs_)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      EXPECT_EQ(ReadFileBytes(entry.path().string()).find(kSecret), std::string::npos) << entry.path();
    }
  }
  // No entry the run left below the installation belongs to root.
  void ExpectNothingOwnedByRoot() const {
    for (const auto& entry : fs::recursive_directory_iterator(bbs_)) {
      struct stat st;
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_NE(st.st_uid, 0u) << entry.path() << " belongs to root";
    }
  }

  testing::TempDir dir_;
  std::string base_, bbs_, decoy_, output_;
  std::map<std::string, std::string> decoyBefore_;
};

struct RefusedCase {
  const char* name;
  const char* setup;    // a shell command run in the installation root
  std::string line;     // {BBS} is the installation root (no trailing "/"), {DECOY} the decoy
  const char* args;     // of tarpon-update
};

// Each refuses before anything is read: the line after the banner, exit 1, nothing changed; the
// check, run as root, reports the same line as a problem.
TEST_F(OwnerTest, InstallationsWithoutOneOwnerAreRefusedAndNothingChanges) {
  const std::string board = BoardName();
  const std::string give = "chown -R " + std::to_string(kBoard) + ":" + std::to_string(kBoard);
  const std::string tail = ": give the installation one owner (chown -R) and run again";
  const std::string fix = ": make it root's alone, or give the installation to the board's account";
  const RefusedCase cases[] = {
      {"root's installation, the board's data and message bases", "data msgs",
       "{BBS} belongs to root, but {BBS}/data belongs to " + board + tail, ""},
      {"the same, for an undo", "data msgs", "{BBS} belongs to root, but {BBS}/data belongs to " + board + tail,
       "--undo"},
      {"the same, for a removal of the undo data", "data msgs",
       "{BBS} belongs to root, but {BBS}/data belongs to " + board + tail, "--forget-undo"},
      {"the board's installation, a message base directory linked to root's", ". && rm -rf msgs/general && ln -s {DECOY}sub msgs/general",
       "{BBS} belongs to " + board + ", but {DECOY}sub belongs to root" + tail, ""},
  };
  const RefusedCase rootCases[] = {
      {"root's installation with a data directory its group may write", "chmod g+w data",
       "{BBS}/data can be written by root" + fix, ""},
      {"root's installation with an mbases.dat others may write", "chmod o+w data/mbases.dat",
       "{BBS}/data/mbases.dat can be written by others" + fix, ""},
      {"root's installation, tarpon.dat linked to a file others may write",
       "cp tarpon.dat ../shared.dat && chmod 666 ../shared.dat && rm tarpon.dat && ln -s ../shared.dat tarpon.dat",
       "{BASE}shared.dat can be written by others" + fix, ""},
      {"root's installation with the board's tarpon.dat", "chown 65534 tarpon.dat",
       "{BBS} belongs to root, but {BBS}/tarpon.dat belongs to " + board + tail, "--undo"},
  };
  auto check = [&](const RefusedCase& c, const std::string& setup) {
    SCOPED_TRACE(c.name);
    Build();
    std::string command = setup;
    for (size_t at; (at = command.find("{DECOY}")) != std::string::npos;) command.replace(at, 7, decoy_);
    Sh(command);
    std::string line = c.line;
    for (size_t at; (at = line.find("{BASE}")) != std::string::npos;) line.replace(at, 6, base_);
    for (size_t at; (at = line.find("{BBS}")) != std::string::npos;) line.replace(at, 5, WithoutTrailingSlash(bbs_));
    for (size_t at; (at = line.find("{DECOY}")) != std::string::npos;) line.replace(at, 7, decoy_);
    const auto before = SnapshotTree(bbs_);
    EXPECT_EQ(Update(c.args), 1) << output_;
    // Standard output is no terminal here: the refusal is repeated on standard error.
    EXPECT_EQ(output_.substr(output_.find("\n\n", 1) + 2), line + "\ntarpon-update: " + line + "\n");
    EXPECT_EQ(testing::FirstDifference(before, SnapshotTree(bbs_)), "");
    ExpectNothingLeaked();
    EXPECT_EQ(Run("tarpon-check"), 1);
    EXPECT_NE(output_.find("a run started by root would stop (\"" + line + "\")"), std::string::npos) << output_;
  };
  for (const RefusedCase& c : cases) check(c, give + " " + c.setup);
  for (const RefusedCase& c : rootCases) check(c, c.setup);
}

// The board's installation in a directory only root may enter: the account cannot reach it, and
// the run says so instead of anything about a journal it never had.
TEST_F(OwnerTest, AnInstallationTheOwnerCannotReachIsRefused) {
  GiveToBoard();
  ::chmod(base_.c_str(), 0700);
  const auto before = SnapshotTree(bbs_);
  const std::string line =
      "Running as " + BoardName() + ", the owner of the installation, cannot reach " + WithoutTrailingSlash(bbs_) + ": Permission denied";
  for (const char* args : {"", "--undo"}) {
    EXPECT_EQ(Update(args), 1) << output_;
    // Standard output is no terminal here: the refusal is repeated on standard error.
    EXPECT_EQ(output_.substr(output_.find("\n\n", 1) + 2), line + "\ntarpon-update: " + line + "\n");
    EXPECT_EQ(output_.find("JOURNAL"), std::string::npos) << output_;
  }
  EXPECT_EQ(testing::FirstDifference(before, SnapshotTree(bbs_)), "");
  EXPECT_EQ(Run("tarpon-check"), 1);
  EXPECT_NE(output_.find("a run started by root would stop (\"" + line + "\")"), std::string::npos) << output_;
  ::chmod(base_.c_str(), 0755);
}

// Links the board's account left to root's files: the run, as that account, neither writes
// through them nor copies what only root may read, and leaves nothing of root's behind; nor
// does the undo.
TEST_F(OwnerTest, LinksTheBoardLeftReachNoMoreThanTheBoardCould) {
  for (const char* plant : {"ln -s {DECOY}secret data/users.new",
                            "rm data/Default.txt && ln -s {DECOY}secret data/Default.txt",
                            "mkdir themes && ln -s {DECOY}sub themes/default"}) {
    SCOPED_TRACE(plant);
    Build();
    std::string command = plant;
    command.replace(command.find("{DECOY}"), 7, decoy_);
    Sh(command + " && chown -hR 65534:65534 .");
    Update();
    EXPECT_NE(output_.find("\nRunning as " + BoardName() + ", the owner of the installation\n"), std::string::npos)
        << output_;
    ExpectNothingLeaked();
    ExpectNothingOwnedByRoot();
    Update("--undo --force");
    ExpectNothingLeaked();
    ExpectNothingOwnedByRoot();
  }
  // Without the links the board's installation upgrades, as the board's account.
  Build();
  GiveToBoard();
  EXPECT_EQ(Update(), 0) << output_;
  ExpectNothingOwnedByRoot();
  Run("tarpon-check");
  EXPECT_NE(output_.find("(\"Running as " + BoardName() + ", the owner of the installation\")"), std::string::npos)
      << output_;
}

// An account and two groups made for one test with useradd and groupadd, removed at its end.
class TestAccount {
 public:
  TestAccount() {
    const std::string id = std::to_string(::getpid());
    user_ = "tarpon-owner-" + id;
    reach_ = "tarpon-reach-" + id;
    board_ = "tarpon-board-" + id;
    std::string out;
    made_ = Shell("groupadd " + reach_ + " && groupadd " + board_ + " && useradd -M -N -s /usr/sbin/nologin -G " +
                      reach_ + " " + user_ + " 2>&1",
                  &out) == 0;
  }
  ~TestAccount() {
    std::string out;
    Shell("userdel " + user_ + "; groupdel " + reach_ + "; groupdel " + board_ + " 2>&1", &out);
  }
  bool Made() const { return made_; }
  const std::string& User() const { return user_; }
  const std::string& Reach() const { return reach_; }  // a supplementary group of the user
  const std::string& Board() const { return board_; }  // not one of the user's groups

 private:
  std::string user_, reach_, board_;
  bool made_ = false;
};

// The run works with the owner's supplementary groups (here the only way to the installation)
// and with the group of the root directory, which the files it writes keep.
TEST_F(OwnerTest, TheRunHasTheOwnersGroupsAndTheGroupOfTheRoot) {
  const TestAccount account;
  if (!account.Made()) GTEST_SKIP() << "useradd and groupadd are needed to make an account";
  Sh("chown -R " + account.User() + ":" + account.Board() + " . && chown root:" + account.Reach() + " " + base_ +
     " && chmod 750 " + base_);
  EXPECT_EQ(Update(), 0) << output_;
  EXPECT_NE(output_.find("\nRunning as " + account.User() + ", the owner of the installation\n"), std::string::npos)
      << output_;
  struct stat root, users;
  ASSERT_EQ(::stat(bbs_.c_str(), &root), 0);
  ASSERT_EQ(::stat((bbs_ + "data/users.dat").c_str(), &users), 0);
  EXPECT_EQ(users.st_uid, root.st_uid);
  EXPECT_EQ(users.st_gid, root.st_gid);
  ExpectNothingOwnedByRoot();
  ::chmod(base_.c_str(), 0755);
}

// Swaps the first theme's text directory for a link to root's decoy and back, as fast as it
// can, until told to stop (or for 5 seconds at most).
class SwapLoop {
 public:
  SwapLoop(const std::string& dir, const std::string& target) : dir_(dir), target_(target) {
    thread_ = std::thread([this] {
      const std::string aside = dir_ + ".aside";
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        const bool moved = ::rename(dir_.c_str(), aside.c_str()) == 0;
        if (::symlink(target_.c_str(), dir_.c_str()) == 0) {
          std::this_thread::yield();
          ::unlink(dir_.c_str());
        }
        if (moved) ::rename(aside.c_str(), dir_.c_str());
      }
    });
  }
  ~SwapLoop() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::string dir_, target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A rename race against a run and against an undo: whatever the run meets, nothing outside the
// installation changes and nothing of root's comes into it. 20 tries of each.
TEST_F(OwnerTest, ATextDirectorySwappedForALinkDuringARunOrAnUndoChangesNothingOutside) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    Build("--users 1 --message-bases 1 --file-areas 1 --files-per-area 1");
    GiveToBoard();
    {
      SwapLoop swap(bbs_ + "text/default", decoy_ + "sub");
      Update();
    }
    ExpectNothingLeaked();
    // Whatever the race left, the steps still to do, then the undo of all that committed.
    Update();
    {
      SwapLoop swap(bbs_ + "text/default", decoy_ + "sub");
      Update("--undo --force");
    }
    ExpectNothingLeaked();
  }
}

}  // namespace
}  // namespace tarpon::chain
