// Hostile or damaged installations, through the real program: each case writes a sample
// installation with a decoy tree beside it, damages the installation the way a careless or
// malicious writer could, runs tarpon-update in it and checks the message, the exit code and
// that nothing outside the installation changed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "journal/own_files.h"
#include "support/record.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::SnapshotTree;
using testing::WriteFileBytes;

class HostileTest : public ::testing::Test {
 public:
  void SetUp() override {
    bbs_ = dir_.Path() + "bbs/";
    decoy_ = dir_.Path() + "decoy/";
    std::string out;
    ASSERT_EQ(Shell(BinaryDir() + "/tools/tarpon-sample " + Quoted(bbs_) + " --seed 5 --users 4 --themes 1 2>&1", &out), 0)
        << out;
    WriteFileBytes(decoy_ + "users.dat", "decoy users");
    WriteFileBytes(decoy_ + "sub/tarpon-update.journal/keep", "decoy journal");
    WriteFileBytes(decoy_ + "keep.txt", "decoy file");
    decoyBefore_ = SnapshotTree(decoy_);
  }

  // Edits the bytes of an installation file in place.
  void Edit(const std::string& path, const std::function<void(uint8_t*)>& edit) {
    std::string bytes = ReadFileBytes(path);
    edit(reinterpret_cast<uint8_t*>(bytes.data()));
    WriteFileBytes(path, bytes);
  }
  void SetHeaderPath(const Field& field, const std::string& value) {
    Edit(bbs_ + kConfigFileName, [&](uint8_t* b) { PutString(b, field, value); });
  }
  // Runs the updater in dir with the given arguments; its standard output (and standard error).
  int Update(const std::string& args = "", const std::string& dir = "") {
    output_.clear();
    return Shell("cd " + Quoted(dir.empty() ? bbs_ : dir) + " && " + BinaryDir() + "/tarpon-update " + args + " 2>&1",
                 &output_);
  }
  std::string StoredVersion(const std::string& root) const {
    const std::string bytes = ReadFileBytes(root + kConfigFileName);
    return bytes.substr(1, static_cast<unsigned char>(bytes[0]));
  }
  void ExpectDecoyUntouched() const { EXPECT_EQ(testing::FirstDifference(decoyBefore_, SnapshotTree(decoy_)), ""); }

  testing::TempDir dir_;
  std::string bbs_, decoy_, output_;
  std::map<std::string, std::string> decoyBefore_;
};

struct RefusedCase {
  const char* name;
  std::function<void(HostileTest&)> damage;
  std::string line;  // "{BBS}" stands for the installation root, "{DECOY}" for the decoy tree
};

// Each of these refuses to start: one line after the banner, exit 1, nothing changed anywhere.
TEST_F(HostileTest, DamagedStartsAreRefusedAndChangeNothing) {
  const RefusedCase cases[] = {
      {"data path naming a file, padded with NUL bytes",
       [](HostileTest& t) { t.SetHeaderPath(header_layout::DataPath, t.bbs_ + "data/users.dat" + std::string(4, '\0')); },
       "TARPON.DAT holds a root or data path that is not a valid path"},
      {"data path naming a directory, padded with NUL bytes",
       [](HostileTest& t) { t.SetHeaderPath(header_layout::DataPath, t.decoy_ + std::string(10, '\0')); },
       "TARPON.DAT holds a root or data path that is not a valid path"},
      {"root path of another directory",
       [](HostileTest& t) { t.SetHeaderPath(header_layout::RootPath, t.decoy_); },
       "TARPON.DAT belongs to the installation at {DECOY}: run this program there"},
      {"a journal that others may write",
       [](HostileTest& t) {
         const std::string journal = t.bbs_ + kJournalDirName + "/";
         WriteFileBytes(journal + "manifest", "tarpon-update journal 2\nversion 1.10%20A11\nroot " +
                                                  fs::canonical(t.bbs_).string() + "\nremove " + t.decoy_ + "keep.txt\n");
         ::chmod(journal.c_str(), 0777);
       },
       // Root refuses it before it reads anything, as it refuses any record others may write.
       ::geteuid() == 0 ? "{BBS}tarpon-update.journal can be written by others: make it root's alone, or give the "
                          "installation to the board's account"
                        : "Refusing the journal of an interrupted run: {BBS}tarpon-update.journal is writable by other users"},
      {"a journal written for another installation",
       [](HostileTest& t) {
         WriteFileBytes(t.bbs_ + kJournalDirName + "/manifest",
                        "tarpon-update journal 2\nversion 1.10%20A11\nroot " + t.decoy_ + "\nremove " + t.decoy_ + "keep.txt\n");
         ::chmod((t.bbs_ + kJournalDirName).c_str(), 0700);
       },
       "Refusing the journal of an interrupted run: it was written for the installation at {DECOY}, not for this one"},
      {"a journal naming a path with a NUL byte",
       [](HostileTest& t) {
         WriteFileBytes(t.bbs_ + kJournalDirName + "/manifest", "tarpon-update journal 2\nversion 1.10%20A11\nroot " +
                                                                    fs::canonical(t.bbs_).string() + "\nremove " +
                                                                    t.decoy_ + "keep.txt%00.tmp\n");
         ::chmod((t.bbs_ + kJournalDirName).c_str(), 0700);
       },
       "Refusing the journal of an interrupted run: its manifest names a path that is not absolute or holds . or ..: "
       "{DECOY}keep.txt%00.tmp"},
      {"a journal that is a link to elsewhere",
       [](HostileTest& t) {
         ASSERT_EQ(::symlink((t.decoy_ + "sub/tarpon-update.journal").c_str(), (t.bbs_ + kJournalDirName).c_str()), 0);
       },
       "Refusing the journal of an interrupted run: {BBS}tarpon-update.journal is not a directory"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bbs_);
    SetUp();
    c.damage(*this);
    const auto before = SnapshotTree(bbs_);
    EXPECT_EQ(Update(), 1) << output_;
    std::string line = c.line;
    for (size_t at; (at = line.find("{BBS}")) != std::string::npos;) line.replace(at, 5, fs::canonical(bbs_).string() + "/");
    for (size_t at; (at = line.find("{DECOY}")) != std::string::npos;) line.replace(at, 7, decoy_);
    EXPECT_NE(output_.find("\n\n" + line + "\n"), std::string::npos) << output_;
    EXPECT_EQ(output_.substr(output_.size() - line.size() - 1), line + "\n") << "the refusal is the last line";
    EXPECT_EQ(testing::FirstDifference(before, SnapshotTree(bbs_)), "");
    ExpectDecoyUntouched();
  }
}

TEST_F(HostileTest, ACopiedInstallationIsRefusedAndTheOriginalIsLeftAlone) {
  const std::string copy = dir_.Path() + "bbs-test/";
  std::string out;
  ASSERT_EQ(Shell("cp -a " + Quoted(bbs_) + " " + Quoted(copy), &out), 0);
  const auto original = SnapshotTree(bbs_);
  const auto copied = SnapshotTree(copy);
  EXPECT_EQ(Update("", copy), 1);
  EXPECT_NE(output_.find("TARPON.DAT belongs to the installation at " + bbs_ + ": run this program there\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(testing::FirstDifference(original, SnapshotTree(bbs_)), "");
  EXPECT_EQ(testing::FirstDifference(copied, SnapshotTree(copy)), "");
}

// A message base whose directory is a data file padded with NUL bytes: the cut path would name
// users.dat, which the early steps would erase; refused as missing, it is converted as usual.
TEST_F(HostileTest, ABasePathPaddedWithNulBytesNamesNoFile) {
  Edit(bbs_ + "data/mbases.dat", [&](uint8_t* b) {
    PutString(b, legacy_message_area::Path, bbs_ + "data/users.dat" + std::string(6, '\0'));
  });
  const std::string users = ReadFileBytes(bbs_ + "data/users.dat");
  EXPECT_EQ(Update(), 0) << output_;
  EXPECT_EQ(StoredVersion(bbs_), "1.12 A47");
  EXPECT_EQ(ReadFileBytes(bbs_ + "data/users.dat").size(), users.size());
  ExpectDecoyUntouched();
}

// What an earlier release or another writer left at the program's own names acts on nothing
// outside: a locator naming a directory elsewhere is never read, and a trash that is a link is
// removed as a link.
TEST_F(HostileTest, LeftoversAtTheProgramsOwnNamesReachNothingOutside) {
  WriteFileBytes(bbs_ + "tarpon-update.journal-path", decoy_ + "sub/tarpon-update.journal/\n");
  ASSERT_EQ(::symlink(decoy_.c_str(), (bbs_ + kJournalTrashName).c_str()), 0);
  EXPECT_EQ(Update(), 0) << output_;
  EXPECT_EQ(StoredVersion(bbs_), "1.12 A47");
  ExpectDecoyUntouched();
  EXPECT_FALSE(FileExists(bbs_ + kJournalTrashName));
  EXPECT_FALSE(FileExists(bbs_ + "themes/default/tarpon-update.journal-path"));
}

TEST_F(HostileTest, ASecondRunAtTheSameTimeChangesNothing) {
  const int held = ::open((bbs_ + kRunLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto before = SnapshotTree(bbs_);
  EXPECT_EQ(Update(), 1);
  EXPECT_NE(output_.find("\nAnother run is working on this installation\n"), std::string::npos) << output_;
  EXPECT_EQ(testing::FirstDifference(before, SnapshotTree(bbs_)), "");
  ::close(held);
}

TEST_F(HostileTest, AClosedStandardOutputDoesNotStopTheRun) {
  std::string out;
  EXPECT_EQ(Shell("cd " + Quoted(bbs_) + " && { { " + BinaryDir() + "/tarpon-update; echo \"exit $?\" >&3; } | head -c 1 >/dev/null; } 3>&1",
                  &out),
            0);
  // The reader went away after one byte; the run went on to the end.
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_EQ(StoredVersion(bbs_), "1.12 A47");
  EXPECT_FALSE(FileExists(bbs_ + kRunLockName));
}

TEST_F(HostileTest, HelpAndVersionRunNothing) {
  const auto before = SnapshotTree(bbs_);
  for (const char* args : {"--help", "-h", "--version", "PASSWORD --help"}) {
    EXPECT_EQ(Update(args), 0) << args;
  }
  EXPECT_EQ(Update("--frobnicate"), 2);
  EXPECT_EQ(output_, "tarpon-update: unknown option --frobnicate\nTry 'tarpon-update --help'.\n");
  EXPECT_EQ(testing::FirstDifference(before, SnapshotTree(bbs_)), "");
}

// Root switches to the owner of the installation: a run on an installation owned by nobody
// works with nobody's rights, so a path in its files reaches no more than nobody could.
TEST_F(HostileTest, RootRunsWithTheRightsOfTheInstallationsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string out;
  ASSERT_EQ(Shell("chmod 755 " + Quoted(dir_.Path()) + " && chown -R 65534:65534 " + Quoted(bbs_), &out), 0) << out;
  EXPECT_EQ(Update(), 0) << output_;
  EXPECT_NE(output_.find("\nRunning as "), std::string::npos) << output_;
  EXPECT_NE(output_.find(", the owner of the installation\nCurrent data file version"), std::string::npos) << output_;
  EXPECT_EQ(StoredVersion(bbs_), "1.12 A47");
  // What the run made belongs to the owner, not to root.
  for (const char* made : {"themes", "data/users.dat", "data/GAMES.dfx"}) {
    struct stat st;
    ASSERT_EQ(::lstat((bbs_ + made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, 65534u) << made;
  }
  ExpectDecoyUntouched();
}

}  // namespace
}  // namespace tarpon::chain
