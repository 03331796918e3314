/*
 * Checks that changes made through a Journal can be undone, committed, or settled after a stop. A
 * Journal is itself a platform placed under Files: after Begin it saves what each change would
 * destroy, then Commit drops the saved data or RollBack puts it back. One that is destroyed in
 * between leaves its directory behind for RecoverJournal. The tests compare snapshots of the data
 * tree before and after, and wrapper platforms below the journal refuse links, count syncs, inject
 * faults or hold back removals. Neither Begin nor RecoverJournal is given a root, so the fixture
 * makes its temporary directory the current one.
 */
#include "journal/journal.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "crypto/digest64.h"
#include "files/file_io.h"
#include "journal/journal_trash.h"
#include "platform/platform.h"
#include "support/worker_pool.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/power_cut_platform.h"

namespace tarpon {
namespace {

namespace fs = std::filesystem;
using testing::FaultPlatform;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFileBytes;

// Renames out of the journal directory fail as across file systems, like the journal's links
// and its copies inside the kernel.
class OtherFileSystem : public ForwardingPlatform {
 public:
  OtherFileSystem() : ForwardingPlatform(testing::Posix()) {}
  // With links refused, the journal cannot keep an old file under a second name and has to copy
  // it. CopyRange is refused too, so those copies go through reads and writes.
  int Link(const std::string&, const std::string&) override { return -EXDEV; }
  int64_t CopyRange(int, int, size_t) override { return -EXDEV; }
  int Rename(const std::string& from, const std::string& to) override {
    // Just the way out of the journal is cut. Renames within the data tree, and into the journal
    // directory, still reach the real system.
    if (from.find(kJournalDirName) != std::string::npos && to.find(kJournalDirName) == std::string::npos) {
      return -EXDEV;
    }
    return base_.Rename(from, to);
  }
};

class JournalTest : public ::testing::Test {
 public:
  std::string Data() const { return dir_.Path() + "data/"; }
  // Public because the case table and the free function MakeChangingCall reach it through a
  // JournalTest reference.
  std::string File(const std::string& name) const { return Data() + name; }

 protected:
  JournalTest() {
    oldCwd_ = fs::current_path().string();
    // The journal is looked for in the current directory, so this must happen before a test calls
    // Begin or Recover.
    fs::current_path(dir_.Path());
    testing::MakeDirs(Data());
  }
  ~JournalTest() override {
    std::error_code ignored;
    // The form with an error code does not throw, which a destructor must not do. The destructor's
    // body runs before dir_ is destroyed, so the process has left the directory by then.
    fs::current_path(oldCwd_, ignored);
  }

  // The steps have an order: the mode is set after the write because the umask may cut the mode a
  // file is created with, and the time comes last because writing would change it. The fixed time
  // in the past makes a file that was not given its old time back easy to tell.
  void Put(const std::string& name, const std::string& bytes, mode_t mode = 0640, time_t mtime = 1000000000) {
    WriteFileBytes(File(name), bytes);
    ::chmod(File(name).c_str(), mode);
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, File(name).c_str(), t, 0);
  }

  // The tree below the data directory with every file's modification time.
  std::map<std::string, std::string> State() const {
    auto tree = SnapshotTree(Data());
    for (auto& [path, what] : tree) {
      struct stat st;
      // Regular files alone get a time. That of a directory changes whenever an entry is added or
      // removed, so it would differ even after a perfect roll-back.
      if (::lstat((Data() + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        what += " @" + std::to_string(st.st_mtim.tv_sec);
      }
    }
    return tree;
  }

  std::string Root() const { return dir_.Path(); }
  std::string JournalDir() const { return Root() + kJournalDirName + "/"; }
  bool JournalGone() const { return !FileExists(JournalDir()); }
  static RecoveryResult Recover(Platform& platform = testing::Posix()) {
    std::string refusal;
    return RecoverJournal(platform, &refusal);
  }

  // Runs change under a journal over base, on files over the journal, then rolls it back.
  void ChangeAndRollBack(const std::function<void(Files&)>& change, Platform& base = testing::Posix()) {
    Journal journal(base);
    ASSERT_TRUE(journal.Begin("1.12 A37"));
    {
      // Files lives in a scope of its own, so it is gone before the journal rolls back beneath it.
      Files files(journal);
      change(files);
    }
    // Checked before the roll-back: if a change had failed, a tree equal to the old one would
    // prove nothing.
    EXPECT_TRUE(journal.FirstFailure().ok()) << journal.FirstFailure().path();
    EXPECT_TRUE(journal.RollBack());
  }

  TempDir dir_;
  std::string oldCwd_;
};

// Opens the file without emptying it, so shorter bytes leave the rest of the old content: "XY"
// over "original a" gives "XYiginal a". The chain stops at the first step that fails.
bool Rewrite(Files& files, const std::string& path, const std::string& bytes) {
  FileHandle f(files, path);
  int32_t done = 0;
  return OpenRetry(f, 1, SharedReadWrite).ok() && WriteRetry(f, bytes.data(), static_cast<int32_t>(bytes.size()), done).ok() &&
         CloseFile(f).ok();
}

// Creates path holding bytes; the status is the first failure of the create, write and close.
IoStatus CreateWith(Files& files, const std::string& path, const std::string& bytes) {
  FileHandle f(files, path);
  int32_t done = 0;
  IoStatus status = CreateRetry(f, 1, SharedReadWrite);
  if (status.ok()) status = WriteRetry(f, bytes.data(), static_cast<int32_t>(bytes.size()), done);
  if (status.ok()) status = CloseFile(f);
  return status;
}

bool Create(Files& files, const std::string& path, const std::string& bytes) {
  return CreateWith(files, path, bytes).ok();
}

// Counts the syncs that reach the disk below the journal.
class SyncCounter : public ForwardingPlatform {
 public:
  SyncCounter() : ForwardingPlatform(testing::Posix()) {}
  // Both kinds of sync are counted, so the test does not depend on which of them the journal uses.
  int Sync(int fd) override {
    ++syncs;
    return base_.Sync(fd);
  }
  int SyncFileSystem(int fd) override {
    ++syncs;
    return base_.SyncFileSystem(fd);
  }
  int syncs = 0;
};

TEST_F(JournalTest, AnnouncedFilesAreSavedWithOneSyncAndRestoredOnRollBack) {
  for (const char* name : {"a.scn", "b.scn", "c.scn", "a.jlr", "b.jlr"}) Put(name, std::string("old ") + name);
  const auto before = State();
  SyncCounter counter;
  // Starting at -1 makes the checks below fail if the change is not run.
  int syncsOfAnnouncements = -1, syncsOfChanges = -1;
  ChangeAndRollBack(
      [&](Files& files) {
        const int start = counter.syncs;
        // missing.scn does not exist; announcing it is allowed and must not count as a failure.
        // The last argument is false for files that are erased below and true for files that are
        // rewritten in place. The difference matters because a saved link shares its content with
        // the file: it outlives an erase but would change along with an in-place write.
        PreserveFiles(files, {File("a.scn"), File("b.scn"), File("c.scn"), File("missing.scn")}, false);
        PreserveFiles(files, {File("a.jlr"), File("b.jlr")}, true);
        syncsOfAnnouncements = counter.syncs - start;
        const int announced = counter.syncs;
        for (const char* name : {"a.scn", "b.scn", "c.scn"}) EXPECT_TRUE(EraseFile(files, File(name)).ok());
        // Rewriting in place is the harder case for one sync: the old bytes must be durable before
        // the first new byte overwrites them, with no second sync for b.jlr.
        for (const char* name : {"a.jlr", "b.jlr"}) EXPECT_TRUE(Rewrite(files, File(name), "new"));
        syncsOfChanges = counter.syncs - announced;
      },
      counter);
  // The saves of both announcements become durable together, before the first change, and
  // the changes of announced files need no further sync.
  EXPECT_EQ(syncsOfAnnouncements, 0);
  EXPECT_EQ(syncsOfChanges, 1);
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(JournalGone());
}

TEST_F(JournalTest, RollBackUndoesEachKindOfOperation) {
  struct Case {
    const char* name;
    std::function<void(Files&, const JournalTest&)> change;
  };
  // The name in "new file" holds a space, a percent sign and a line break, characters that a
  // manifest with one record on a line has to encode.
  const Case cases[] = {
      {"write in place", [](Files& files, const JournalTest& t) { EXPECT_TRUE(Rewrite(files, t.File("a.dat"), "XY")); }},
      {"truncating create", [](Files& files, const JournalTest& t) { EXPECT_TRUE(Create(files, t.File("a.dat"), "new")); }},
      {"truncate", [](Files& files, const JournalTest& t) {
         FileHandle f(files, t.File("a.dat"));
         ASSERT_TRUE(OpenRetry(f, 1, 2).ok());
         EXPECT_TRUE(TruncateFile(f, 1).ok());
         (void)CloseFile(f);
       }},
      {"new file", [](Files& files, const JournalTest& t) { EXPECT_TRUE(Create(files, t.File("n e%w\n.dat"), "x")); }},
      {"erase", [](Files& files, const JournalTest& t) { EXPECT_TRUE(EraseFile(files, t.File("a.dat")).ok()); }},
      {"rename over", [](Files& files, const JournalTest& t) { EXPECT_EQ(RenameOver(files, t.File("a.dat"), t.File("b.dat")).code(), 0); }},
      {"move to a new name", [](Files& files, const JournalTest& t) { EXPECT_EQ(MoveFileOver(files, t.File("a.dat"), t.File("c.dat")).code(), 0); }},
      {"set time", [](Files& files, const JournalTest& t) { EXPECT_TRUE(SetFileDosDateTime(files, t.File("a.dat"), 0x5A210000)); }},
      {"make directories", [](Files& files, const JournalTest& t) { EXPECT_TRUE(MakeDirPath(files, t.File("x/y/")).ok()); }},
      {"remove directory", [](Files& files, const JournalTest& t) { EXPECT_TRUE(RemoveDir(files, t.File("empty/")).ok()); }},
      {"rename directory", [](Files& files, const JournalTest& t) { EXPECT_EQ(files.System().Rename(t.File("sub"), t.File("moved")), 0); }},
      {"rename, then rewrite the new name in place", [](Files& files, const JournalTest& t) {
         // After the rename, b.dat is the very file that was a.dat. The rewrite then changes its
         // bytes, so the roll-back must bring back the old b.dat and also the old content of
         // a.dat, not just its name.
         EXPECT_EQ(RenameOver(files, t.File("a.dat"), t.File("b.dat")).code(), 0);
         EXPECT_TRUE(Rewrite(files, t.File("b.dat"), "ZZZZ"));
       }},
      {"write, erase, write again", [](Files& files, const JournalTest& t) {
         FileHandle f(files, t.File("a.dat"));
         int32_t done = 0;
         ASSERT_TRUE(OpenRetry(f, 1, 2).ok());
         (void)WriteRetry(f, "1", 1, done);
         // The handle stays open across the erase, so the second write reaches a file that has
         // lost its name. If the journal kept that file by a link, the write would change the
         // saved bytes as well.
         EXPECT_TRUE(EraseFile(files, t.File("a.dat")).ok());
         (void)WriteRetry(f, "2", 1, done);
         (void)CloseFile(f);
       }},
      {"erase, then a directory in its place", [](Files& files, const JournalTest& t) {
         // The name that the old file must get back is now taken by a directory with content. The
         // undo has to run backwards: first deep/f, then the directories, then a.dat.
         EXPECT_TRUE(EraseFile(files, t.File("a.dat")).ok());
         EXPECT_TRUE(MakeDirPath(files, t.File("a.dat/deep/")).ok());
         EXPECT_TRUE(Create(files, t.File("a.dat/deep/f"), "f"));
       }},
      {"directory removed, then a file in its place", [](Files& files, const JournalTest& t) {
         // The reverse of the case before: a file now holds the name of the directory and must go
         // before the directory can be made again.
         EXPECT_TRUE(RemoveDir(files, t.File("empty")).ok());
         EXPECT_TRUE(Create(files, t.File("empty"), "file"));
       }},
      {"files written together, one in place and one new", [](Files& files, const JournalTest& t) {
         // One batch needs both kinds of undo. a.dat is overwritten in place, so its old bytes
         // must be saved before a pool thread writes; n.dat is new and simply has to go.
         FileHandle old(files, t.File("a.dat")), made(files, t.File("n.dat"));
         ASSERT_TRUE(OpenRetry(old, 1, 2).ok());
         ASSERT_TRUE(CreateRetry(made, 1, 2).ok());
         std::vector<FileContents> contents{{&old, "XY", 2, 0, {}}, {&made, "new", 3, 0, {}}};
         WorkerPool pool(2);
         PoolParts parts(pool, kPoolItemBytes);
         FileWrites writes(files, parts);
         writes.Start(contents);
         writes.Finish();
         EXPECT_TRUE(contents[0].Status.ok());
         EXPECT_TRUE(contents[1].Status.ok());
         (void)CloseFile(old);
         (void)CloseFile(made);
       }},
      {"files of a directory moved into a new tree", [](Files& files, const JournalTest& t) {
         EXPECT_TRUE(MakeDirPath(files, t.File("tree/")).ok());
         // s.txt moves twice, first along with its directory and then alone, and is changed under
         // its last name. The undo has to walk the names back from tree/s.txt to tree/sub/s.txt
         // and then to sub/s.txt.
         EXPECT_EQ(files.System().Rename(t.File("sub"), t.File("tree/sub")), 0);
         EXPECT_EQ(MoveFileOver(files, t.File("tree/sub/s.txt"), t.File("tree/s.txt")).code(), 0);
         EXPECT_TRUE(Rewrite(files, t.File("tree/s.txt"), "changed"));
       }},
  };
  // Each case runs twice: over the real system, where the journal may link and rename, and over
  // OtherFileSystem, where it must copy.
  for (bool otherFileSystem : {false, true}) {
    for (const Case& c : cases) {
      fs::remove_all(Data());
      testing::MakeDirs(File("empty"));
      ::chmod(File("empty").c_str(), 0750);
      // The three files have different times, so a file that comes back with another one's time is
      // noticed.
      Put("a.dat", "original a", 0604, 1000000000);
      Put("b.dat", "original b", 0644, 1100000000);
      Put("sub/s.txt", "s", 0644, 1200000000);
      const auto before = State();
      OtherFileSystem other;
      ChangeAndRollBack([&](Files& files) { c.change(files, *this); }, otherFileSystem ? static_cast<Platform&>(other) : testing::Posix());
      EXPECT_EQ(testing::FirstDifference(before, State()), "") << c.name << (otherFileSystem ? " (copies)" : "");
      EXPECT_TRUE(JournalGone()) << c.name;
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
// Makes one changing call of the seam on the files of the test, through p.
void MakeChangingCall(Platform& p, ChangingCall call, const JournalTest& t) {
  // The calls below need a.dat, b.dat with its ten bytes and the directory "empty". Callers build
  // these afresh for each call, since calls such as Rename and RemoveDir use them up.
  const struct timespec times[2] = {{5, 0}, {7, 0}};
  int fd = -1;
  switch (call) {
    case ChangingCall::Create:
      fd = p.Open(t.File("created.dat"), O_WRONLY | O_CREAT, 0644);
      break;
    case ChangingCall::Write:
      // Opened without O_TRUNC, so the write is the one change this case makes.
      fd = p.Open(t.File("a.dat"), O_WRONLY, 0);
      EXPECT_EQ(p.Write(fd, "XY", 2), 2);
      break;
    case ChangingCall::CopyRange: {
      const int from = p.Open(t.File("b.dat"), O_RDONLY, 0);
      fd = p.Open(t.File("a.dat"), O_WRONLY, 0);
      // Up to 64 bytes are asked for, but b.dat ends after 10, so 10 is the complete copy.
      EXPECT_EQ(p.CopyRange(from, fd, 64), 10);  // "original b" over "original a"
      p.Close(from);
      break;
    }
    case ChangingCall::Truncate:
      fd = p.Open(t.File("a.dat"), O_WRONLY, 0);
      EXPECT_EQ(p.Truncate(fd, 1), 0);
      break;
    case ChangingCall::ChangeMode:
      // Changing the mode of an open file needs no write access, so reading is enough.
      fd = p.Open(t.File("a.dat"), O_RDONLY, 0);
      EXPECT_EQ(p.ChangeMode(fd, 0600), 0);
      break;
    case ChangingCall::Rename:
      EXPECT_EQ(p.Rename(t.File("a.dat"), t.File("b.dat")), 0);
      break;
    case ChangingCall::Link:
      EXPECT_EQ(p.Link(t.File("a.dat"), t.File("second name")), 0);
      break;
    case ChangingCall::Unlink:
      EXPECT_EQ(p.Unlink(t.File("a.dat")), 0);
      break;
    case ChangingCall::MakeDir:
      EXPECT_EQ(p.MakeDir(t.File("made"), 0755), 0);
      break;
    case ChangingCall::RemoveDir:
      EXPECT_EQ(p.RemoveDir(t.File("empty")), 0);
      break;
    case ChangingCall::SetTimes:
      EXPECT_EQ(p.SetTimes(t.File("a.dat"), times), 0);
      break;
  }
  // fd is still -1 after the calls that go by path, which have nothing to close.
  if (fd >= 0) p.Close(fd);
}
#pragma GCC diagnostic pop

// Every call of the seam that changes the file system is undone by a roll-back.
TEST_F(JournalTest, EveryChangingCallOfTheSeamIsUndone) {
  for (ChangingCall call : kChangingCalls) {
    SCOPED_TRACE(ChangingCallName(call));
    fs::remove_all(Data());
    testing::MakeDirs(File("empty"));
    Put("a.dat", "original a", 0644, 1000000000);
    Put("b.dat", "original b", 0644, 1100000000);
    const auto before = State();
    // Goes to files.System(), the platform beneath Files, so the calls are undone by the journal
    // alone, without help from the file layer.
    ChangeAndRollBack([&](Files& files) { MakeChangingCall(files.System(), call, *this); });
    EXPECT_EQ(testing::FirstDifference(before, State()), "");
  }
}

// The platforms that stop a run (a kill, a power cut) count every changing call as one
// operation.
TEST_F(JournalTest, TheStoppingPlatformsCountEveryChangingCall) {
  for (ChangingCall call : kChangingCalls) {
    for (bool powerCut : {false, true}) {
      SCOPED_TRACE(std::string(ChangingCallName(call)) + (powerCut ? " (power cut)" : " (crash)"));
      fs::remove_all(Data());
      testing::MakeDirs(File("empty"));
      Put("a.dat", "original a");
      Put("b.dat", "original b");
      std::vector<std::string> log;
      if (powerCut) {
        testing::PowerCutPlatform counter(testing::Posix(), Root());
        MakeChangingCall(counter, call, *this);
        log = counter.Log();
      } else {
        testing::CrashPlatform counter(testing::Posix());
        MakeChangingCall(counter, call, *this);
        log = counter.Log();
      }
      ASSERT_FALSE(log.empty());
      // The close at the end of MakeChangingCall comes after the call, so this also shows that a
      // close is not counted as an operation.
      EXPECT_EQ(log.back(), ChangingCallName(call));
    }
  }
}

TEST_F(JournalTest, ErasedFileIsKeptByALinkNotACopy) {
  Put("a.dat", "original");
  struct stat before, after;
  ASSERT_EQ(::stat(File("a.dat").c_str(), &before), 0);
  ChangeAndRollBack([&](Files& files) { (void)EraseFile(files, File("a.dat")); });
  ASSERT_EQ(::stat(File("a.dat").c_str(), &after), 0);
  // The inode number tells the two ways apart: a link brings back the same file that was erased,
  // while a restored copy would be a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(JournalTest, CommitKeepsTheChangesAndDeletesTheJournal) {
  Put("a.dat", "original");
  Journal journal(testing::Posix());
  ASSERT_TRUE(journal.Begin("1.12 A37"));
  // Only its user can enter the journal or read what it saved.
  struct stat st;
  ASSERT_EQ(::lstat(JournalDir().c_str(), &st), 0);
  // The mask 07777 drops the bits for the file type and leaves the permissions and the special
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((JournalDir() + "manifest").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Puts the lock file into the root, so the listing below has that to leave out as well as the
  // journal directory.
  WriteFileBytes(Root() + kRunLockName, "");
  Files files(journal);
  EXPECT_TRUE(Rewrite(files, File("a.dat"), "CHANGED!"));
  std::vector<DirEntry> entries;
  ASSERT_EQ(journal.ListDir(Root(), &entries), 0);
  ASSERT_EQ(entries.size(), 1u) << "the program's own files are not listed";
  EXPECT_EQ(entries[0].Name, "data");
  EXPECT_TRUE(journal.Commit("1.12 A47"));
  EXPECT_EQ(ReadFileBytes(File("a.dat")), "CHANGED!");
  EXPECT_TRUE(JournalGone());
}

TEST_F(JournalTest, WriteErrorOfTheStepIsNoticed) {
  FaultPlatform fault(testing::Posix());
  // Three bytes of "too long" get through, so the step leaves a partial users.new that the
  // roll-back has to remove.
  fault.FailWritesAfter("users.new", 3);
  Journal journal(fault);
  ASSERT_TRUE(journal.Begin("1.12 A37"));
  {
    Files files(journal);
    EXPECT_FALSE(Create(files, File("users.new"), "too long"));
  }
  EXPECT_FALSE(journal.FirstFailure().ok());
  EXPECT_EQ(journal.FirstFailure().path(), File("users.new"));
  // The journal remembers the failure even if the step goes on regardless. Commit then refuses,
  // and it must leave the journal in place, because the roll-back still needs it.
  EXPECT_FALSE(journal.Commit("1.12 A47"));
  EXPECT_TRUE(journal.RollBack());
  EXPECT_FALSE(FileExists(File("users.new")));
  EXPECT_TRUE(JournalGone());
}

TEST_F(JournalTest, FullDiskStopsTheJournalCopyAndTheChangeDoesNotRun) {
  Put("users.dat", "original");
  FaultPlatform fault(testing::Posix());
  // The first file saved in the journal is named "1", so the fault hits the journal's copy of
  // users.dat and not users.dat itself.
  fault.FailWritesAfter(std::string(kJournalDirName) + "/1", 2);
  Journal journal(fault);
  ASSERT_TRUE(journal.Begin("1.12 A37"));
  {
    Files files(journal);
    // Creating over an existing file empties it, so the old bytes have to be saved first. The save
    // fails here, and the caller gets its error before the create has touched the file.
    EXPECT_EQ(CreateWith(files, File("users.dat"), "new").code(), kIoWriteError);
  }
  EXPECT_EQ(ReadFileBytes(File("users.dat")), "original");
  EXPECT_FALSE(journal.FirstFailure().ok());
  // The failure names the file that was to be changed, not the copy inside the journal.
  EXPECT_EQ(journal.FirstFailure().path(), File("users.dat"));
  EXPECT_TRUE(journal.RollBack());
  EXPECT_EQ(ReadFileBytes(File("users.dat")), "original");
}

TEST_F(JournalTest, RecoveryRollsBackAnAbandonedJournalOnce) {
  Put("a.dat", "original");
  const auto before = State();
  {
    Journal journal(testing::Posix());
    ASSERT_TRUE(journal.Begin("1.12 A37"));
    Files files(journal);
    // One file overwritten and one made new, so the recovery has to restore the first and remove
    // the second.
    Create(files, File("a.dat"), "half");
    Create(files, File("new.dat"), "new");
  }  // stopped: neither committed nor rolled back
  EXPECT_EQ(Recover(), RecoveryResult::RolledBack);
  EXPECT_EQ(testing::FirstDifference(before, State()), "");
  EXPECT_TRUE(JournalGone());
  // The first recovery removed the journal, so a second one cannot undo work done since.
  EXPECT_EQ(Recover(), RecoveryResult::NoJournal);
}

// A manifest written by hand; "%s" stands for the path of keep.dat, "%r" for the root.
struct ManifestCase {
  const char* name;
  std::string body;
  RecoveryResult result;
  // The records used here remove keep.dat as their undo, so false means that the undo was carried
  // out.
  bool keepStays;
  // The defaults are the modes the journal gives its own directory and manifest, as the commit
  // test checks. A case that loosens one of them expects a refusal.
  mode_t dirMode = 0700, manifestMode = 0600;
};

TEST_F(JournalTest, RecoverySettlesEachStateOfTheJournal) {
  const std::string header = "tarpon-update journal 2\nversion 1.12%20A37\nroot %r\n";
  // The same "remove" record deletes keep.dat in an unfinished journal and does nothing once a
  // committed mark follows it. A last record without its line break does not count: the recovery
  // succeeds but keep.dat stays. A torn header counts as no journal. Failed stands for lines that
  // cannot be read as records, Refused for a journal whose modes, root or paths are not
  // acceptable.
  const ManifestCase cases[] = {
      {"committed", header + "remove %s\ncommitted\n", RecoveryResult::Discarded, true},
      {"unfinished", header + "remove %s\n", RecoveryResult::RolledBack, false},
      {"torn last record", header + "remove %s", RecoveryResult::RolledBack, true},
      {"torn header", "tarpon-update journal 2\nversion 1.12%20A37\nroo", RecoveryResult::NoJournal, true},
      {"no manifest yet", "", RecoveryResult::NoJournal, true},
      {"damaged record", header + "frobnicate %s\nremove %s\n", RecoveryResult::Failed, true},
      // A journal that someone else could have written is never acted on.
      {"directory writable by others", header + "remove %s\n", RecoveryResult::Refused, true, 0777},
      {"manifest writable by the group", header + "remove %s\n", RecoveryResult::Refused, true, 0700, 0620},
      {"written for another root", "tarpon-update journal 2\nversion 1.12%20A37\nroot /elsewhere\nremove %s\n",
       RecoveryResult::Refused, true},
      {"relative path", header + "remove %s\nremove data/keep.dat\n", RecoveryResult::Refused, true},
      {"dot-dot component", header + "remove %s\nremove %r/data/../data/keep.dat\n", RecoveryResult::Refused, true},
      {"dot component", header + "moved %r/./x %s\n", RecoveryResult::Refused, true},
      {"NUL byte in a path", header + "remove %s%00.tmp\n", RecoveryResult::Refused, true},
      // Lines the journal never writes are damage: nothing is undone.
      {"saved file outside the journal", header + "restore .. %s\n", RecoveryResult::Failed, true},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("keep.dat", "keep");
    testing::MakeDirs(JournalDir());
    ::chmod(JournalDir().c_str(), c.dirMode);
    std::string body = c.body;
    // Repeats until none is left, since a body may hold several. Sequences such as "%20" and "%00"
    // are not placeholders and stay for the parser to decode; "%s%00.tmp" becomes the path of
    // keep.dat, a NUL byte and ".tmp".
    for (size_t at; (at = body.find("%s")) != std::string::npos;) body.replace(at, 2, File("keep.dat"));
    // The canonical path has no links and no slash at its end.
    for (size_t at; (at = body.find("%r")) != std::string::npos;) body.replace(at, 2, fs::canonical(Root()).string());
    if (std::string(c.name) != "no manifest yet") {
      WriteFileBytes(JournalDir() + "manifest", body);
      ::chmod((JournalDir() + "manifest").c_str(), c.manifestMode);
    }
    const auto before = SnapshotTree(Root());
    std::string refusal;
    EXPECT_EQ(RecoverJournal(testing::Posix(), &refusal), c.result);
    // A reason must come with Refused and with no other result, so a caller may print it whenever
    // it is not empty.
    EXPECT_EQ(refusal.empty(), c.result != RecoveryResult::Refused) << refusal;
    EXPECT_EQ(FileExists(File("keep.dat")), c.keepStays);
    if (c.result == RecoveryResult::Refused || c.result == RecoveryResult::Failed) {
      // One bad line or path stops the whole undo: the good "remove" records next to it are not
      // carried out, and the journal itself stays for someone to look at.
      EXPECT_EQ(SnapshotTree(Root()), before) << "nothing changed";
    } else {
      EXPECT_TRUE(JournalGone());
    }
    // A refused or failed journal is still there and would be in the way of the next case.
    fs::remove_all(JournalDir());
  }
}

TEST_F(JournalTest, RecoveryRefusesAJournalOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the journal to another user";
  Put("keep.dat", "keep");
  testing::MakeDirs(JournalDir());
  WriteFileBytes(JournalDir() + "manifest", "tarpon-update journal 2\nversion 1.12%20A37\nroot " +
                                                fs::canonical(Root()).string() + "\nremove " + File("keep.dat") + "\n");
  // The manifest changes hands first, then the directory as well. The first round thus shows that
  // a manifest of another user is refused even in a directory of one's own.
  for (const std::string& path : {JournalDir() + "manifest", JournalDir()}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string refusal;
    EXPECT_EQ(RecoverJournal(testing::Posix(), &refusal), RecoveryResult::Refused) << path;
    EXPECT_NE(refusal.find("belongs to another user"), std::string::npos) << refusal;
    EXPECT_TRUE(FileExists(File("keep.dat")));
  }
}

TEST_F(JournalTest, TreeRemovalNeverFollowsALinkOutOfTheJournal) {
  // A stale journal whose entries point at data outside it: only the links go.
  Put("outside/keep.dat", "keep");
  testing::MakeDirs(JournalDir());
  ASSERT_EQ(::symlink(File("outside").c_str(), (JournalDir() + "dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(File("outside/keep.dat").c_str(), (JournalDir() + "file-link").c_str()), 0);
  // There is no manifest, so nothing can be undone, but the leftover directory is still cleared
  // away.
  EXPECT_EQ(Recover(), RecoveryResult::NoJournal);
  EXPECT_TRUE(JournalGone());
  EXPECT_EQ(ReadFileBytes(File("outside/keep.dat")), "keep");
}

TEST_F(JournalTest, BeginFailsCleanlyWhenTheJournalCannotBeWritten) {
  FaultPlatform fault(testing::Posix());
  // Not one byte of the manifest can be written. Begin must then take away the directory it made,
  // or the next run would find a journal with nothing in it.
  fault.FailWritesAfter("manifest", 0);
  Journal journal(fault);
  EXPECT_FALSE(journal.Begin("1.12 A37"));
  EXPECT_TRUE(JournalGone());
}

// Holds background removals until they are finished, so a test sees what was handed over.
class HeldRemovals : public ForwardingPlatform {
 public:
  explicit HeldRemovals(int startError) : ForwardingPlatform(testing::Posix()), startError_(startError) {}
  int RemoveTreeInBackground(const std::string& path) override {
    // The error comes back as a negated errno and the path is not held, so the removal is left to
    // the caller.
    if (startError_ != 0) return -startError_;
    held.push_back(path);
    return 0;
  }
  void FinishBackgroundRemovals() override {
    // The paths reach the real platform just now. The call after the loop then waits for them, so
    // the trees are gone when this returns.
    for (const std::string& path : held) EXPECT_EQ(base_.RemoveTreeInBackground(path), 0);
    base_.FinishBackgroundRemovals();
  }
  std::vector<std::string> held;

 private:
  int startError_;
};

// Keeps what the journal says its step wrote whole, and lets the journal go as a trash would.
class WrittenRecorder : public CommittedJournals {
 public:
  bool Take(Platform&, const std::string& journalDir, const std::string&, const std::vector<UndoRecord>&) override {
    // Returning true says that the directory has been dealt with, so it must really be gone by
    // then.
    fs::remove_all(journalDir);
    return true;
  }
  // The parameter has the same name as the member, so this-> is needed to reach the member.
  void NoteWritten(const WrittenFiles& written) override { this->written = written; }
  WrittenFiles written;
};

// The digest of each file a step wrote whole is what an undo compares the file with later: a
// digest given with the bytes stands for them only as the file's one write from its start.
TEST_F(JournalTest, AGivenDigestStandsForAFileWrittenByItAlone) {
  const std::string bytes = "scan records of one base";
  const uint64_t digest = Digest64Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  WrittenRecorder recorder;
  Journal journal(testing::Posix(), &recorder);
  ASSERT_TRUE(journal.Begin("1.12 A18"));
  // WrittenFiles is looked up by device and inode number, not by name, so this keeps the pair for
  // each name.
  std::map<std::string, std::pair<uint64_t, uint64_t>> ids;
  // Creates a file, lets calls write to it and notes its numbers while it is open. A failed ASSERT
  // in here leaves the lambda and not the test.
  const auto write = [&](const std::string& name, const std::function<void(int)>& calls) {
    const int fd = journal.Open(File(name), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    calls(fd);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ids[name] = {st.st_dev, st.st_ino};
    ASSERT_EQ(journal.Close(fd), 0);
  };
  write("streamed", [&](int fd) { EXPECT_EQ(journal.Write(fd, bytes.data(), bytes.size()), int64_t(bytes.size())); });
  write("given", [&](int fd) {
    EXPECT_EQ(journal.WriteDigested(fd, bytes.data(), bytes.size(), digest), int64_t(bytes.size()));
  });
  write("given then more", [&](int fd) {
    // The digest is given for the first 4 bytes. The bytes that follow make it useless for the
    // whole file, and it cannot be carried on from there.
    EXPECT_EQ(journal.WriteDigested(fd, bytes.data(), 4, 1234), 4);
    EXPECT_EQ(journal.Write(fd, bytes.data() + 4, bytes.size() - 4), int64_t(bytes.size() - 4));
  });
  write("given after a write", [&](int fd) {
    EXPECT_EQ(journal.Write(fd, bytes.data(), 4), 4);
    // 1234 is not the digest of these bytes, yet the file is expected to end up with the right
    // one. A digest given after other bytes must therefore be ignored and the bytes digested as
    // they pass.
    EXPECT_EQ(journal.WriteDigested(fd, bytes.data() + 4, bytes.size() - 4, 1234), int64_t(bytes.size() - 4));
  });
  write("given together", [&](int fd) {
    const int other = journal.Open(File("other together"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(other, 0);
    const uint64_t first4 = Digest64Of(reinterpret_cast<const uint8_t*>(bytes.data()), 4);
    // Two files of different length in one batch, with a digest for each, so results or digests
    // that get swapped between them show up below.
    std::vector<FileWrite> writes{{other, bytes.data(), 4, first4, false, 0},
                                  {fd, bytes.data(), bytes.size(), digest, false, 0}};
    // The parts run last to first, as threads may take them, and only at the wait.
    struct Reversed final : BackgroundParts {
      void Start(size_t n, std::function<void(size_t)> p) override {
        // Start just stores the work, so nothing is written until Wait.
        parts = n;
        part = std::move(p);
      }
      void Wait() override {
        // Counts down without going below zero in an unsigned type: with two parts it runs part 1
        // and then part 0. Setting parts to 0 afterwards makes a second Wait do nothing.
        for (size_t i = parts; i-- > 0;) part(i);
        parts = 0;
      }
      size_t parts = 0;
      std::function<void(size_t)> part;
    } reversed;
    journal.StartWrites(writes, reversed);
    // Still empty after StartWrites, because no part has run yet. The results may be read once
    // FinishWrites has waited for the parts.
    EXPECT_EQ(ReadFileBytes(File("given together")), "");
    journal.FinishWrites(writes, reversed);
    EXPECT_EQ(writes[0].Result, 4);
    EXPECT_EQ(writes[1].Result, int64_t(bytes.size()));
    struct stat st;
    ASSERT_EQ(::fstat(other, &st), 0);
    ids["other together"] = {st.st_dev, st.st_ino};
    ASSERT_EQ(journal.Close(other), 0);
  });
  ASSERT_TRUE(journal.Commit("1.12 A19"));
  for (const char* name : {"streamed", "given", "given after a write", "given together"}) {
    SCOPED_TRACE(name);
    // The count is checked first because operator[] would add an empty entry for a file the
    // journal did not report.
    ASSERT_EQ(recorder.written.count(ids[name]), 1u);
    EXPECT_EQ(recorder.written[ids[name]].Size, int64_t(bytes.size()));
    EXPECT_EQ(recorder.written[ids[name]].Digest, digest);
  }
  ASSERT_EQ(recorder.written.count(ids["other together"]), 1u);
  EXPECT_EQ(recorder.written[ids["other together"]].Size, 4);
  EXPECT_EQ(recorder.written[ids["other together"]].Digest,
            Digest64Of(reinterpret_cast<const uint8_t*>(bytes.data()), 4));
  // A digest given for the first bytes only cannot be extended: the file's is not known.
  const auto extended = recorder.written.find(ids["given then more"]);
  // Either no entry or a negative size says that the digest is not known; both are accepted.
  EXPECT_TRUE(extended == recorder.written.end() || extended->second.Size < 0);
}

TEST_F(JournalTest, UnderATrashCommittedJournalsAreRemovedInTheBackground) {
  // With 0 the removals are accepted and held back; with EAGAIN none can be started.
  for (int startError : {0, EAGAIN}) {
    SCOPED_TRACE(startError);
    const std::string trashDir = Root() + kJournalTrashName;
    WriteFileBytes(trashDir + "/1/3", "left by a stopped run");
    Put("a.dat", "original");
    HeldRemovals platform(startError);
    {
      JournalTrash trash(platform);
      // The constructor has already cleared what the stopped run left. It did so directly: held
      // counts exactly two paths below, one for each step.
      EXPECT_FALSE(FileExists(trashDir));
      for (const char* name : {"a.dat", "b.dat"}) {  // two steps in a row
        Journal journal(platform, &trash);
        ASSERT_TRUE(journal.Begin("1.12 A37"));
        {
          Files files(journal);
          std::vector<DirEntry> entries;
          ASSERT_EQ(journal.ListDir(Root(), &entries), 0);
          for (const DirEntry& e : entries) EXPECT_NE(e.Name, kJournalTrashName);
          // The first step erases a.dat, so its journal holds a saved file; the second creates
          // b.dat, which has no old content to save.
          EXPECT_TRUE(name[0] == 'a' ? EraseFile(files, File(name)).ok() : Create(files, File(name), "new"));
        }
        ASSERT_TRUE(journal.Commit("1.12 A47"));
        EXPECT_TRUE(JournalGone());
      }
      if (startError == 0) {
        // The erased file's saved link waits in the trash; nothing of it can be undone.
        ASSERT_EQ(platform.held.size(), 2u);
        // The journal of the first step got the number 1 in the trash, and the saved a.dat inside
        // it is also named 1.
        EXPECT_EQ(platform.held[0], trashDir + "/1");
        EXPECT_EQ(ReadFileBytes(platform.held[0] + "/1"), "original");
        // The manifest goes at once, while the saved files may wait. Without it a later recovery
        // has no records to act on, even if the run stops before the removal is done.
        EXPECT_FALSE(FileExists(platform.held[0] + "/manifest"));
        EXPECT_EQ(Recover(platform), RecoveryResult::NoJournal);
      } else {
        // A removal that cannot start in the background is done at once.
        EXPECT_TRUE(platform.held.empty());
        EXPECT_FALSE(FileExists(trashDir + "/1"));
      }
    }
    // Closing the trash removed what was handed over, and the trash itself.
    EXPECT_FALSE(FileExists(trashDir));
    auto tree = SnapshotTree(Data());
    // b.dat alone is left, so the erase of a.dat was kept although its saved link had been in the
    // trash.
    EXPECT_EQ(tree.size(), 1u);
    // The snapshot's text for a file ends with its content, so its last three characters are
    // compared with "new".
    EXPECT_EQ(tree["b.dat"].substr(tree["b.dat"].size() - 3), "new");
    ::unlink(File("b.dat").c_str());
  }
}

}  // namespace
}  // namespace tarpon
