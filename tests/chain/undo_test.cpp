// Taking a run back: after a run of the real chain, `--undo` leaves the installation as it was
// before the run, byte for byte with every file's mode and modification time; stopped at any
// operation, the undo is finished by the next one; a file changed since the run stops it
// unless forced.
#include <sys/stat.h>

#include <fcntl.h>

#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crc64.h"
#include "journal/journal_manifest.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "journal/undo_data.h"
#include "preflight/preflight.h"
#include "support/record.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/power_cut_platform.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::CrashPlatform;
using testing::kCrashExitCode;
using testing::ReadFileBytes;
using testing::RunInChild;
using testing::WriteFileBytes;

class UndoTest : public ChainTest {
 protected:
  UndoTest() { UseSmallSample(2); }

  std::map<std::string, std::string> Exact() const { return ExactTree(); }
  void StoreVersion(const std::string& version) {
    std::string config = ReadFileBytes(Root() + "tarpon.dat");
    PutString(reinterpret_cast<uint8_t*>(config.data()), Field{0, 9}, version);
    WriteFileBytes(Root() + "tarpon.dat", config);
  }
  void Fresh(const char* version = nullptr) {
    Wipe();
    Build();
    if (version != nullptr) StoreVersion(version);
  }
  bool Printed(const std::string& line) const { return output_.find(line + "\n") != std::string::npos; }
  int UndoForced() {
    const char* argv[] = {"tarpon-update", "--undo", "--force"};
    testing::CaptureOutput capture;
    const int code = RunUpdater(platform_, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
    output_ = capture.Text();
    return code;
  }
};

TEST_F(UndoTest, UndoRestoresTheTreeBeforeTheRunFromEveryStart) {
  // Each start takes the real steps from there on; from 1.12 A39 on the files of the earlier
  // steps are still legacy ones, which the later steps convert or leave as they are.
  for (const char* start : {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37", "1.12 A39", "1.12 A40", "1.12 A44",
                            "1.12 A46"}) {
    SCOPED_TRACE(start);
    Fresh(start);
    const auto before = Exact();
    Run();
    ASSERT_TRUE(fs::exists(Root() + kUndoDirName)) << output_;
    ASSERT_EQ(Run(RealConversions(), "--undo"), 0) << output_;
    EXPECT_TRUE(Printed(std::string("The installation is back at data file version ") + start)) << output_;
    EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
    EXPECT_FALSE(fs::exists(Root() + kUndoDirName));
  }
}

TEST_F(UndoTest, EveryStepIsUndoneInReverseAndASecondRunAfterAnUndoWorks) {
  Fresh();
  ASSERT_EQ(Run(), 0);
  const Snapshot upgraded = Take();
  ASSERT_EQ(Run(RealConversions(), "--undo"), 0);
  const char* expected[] = {"1.12 A46 -> 1.12 A47", "1.12 A44 -> 1.12 A46", "1.12 A40 -> 1.12 A44",
                            "1.12 A39 -> 1.12 A40", "1.12 A37 -> 1.12 A39", "1.12 A19 -> 1.12 A37",
                            "1.12 A3 -> 1.12 A19",  "1.10 A11 -> 1.12 A3"};
  size_t at = 0;
  for (const char* step : expected) {
    at = output_.find(std::string("Undone: ") + step + "\n", at);
    ASSERT_NE(at, std::string::npos) << step << "\n" << output_;
  }
  EXPECT_EQ(DataVersionOnDisk(), "1.10 A11");
  ASSERT_EQ(Run(), 0) << output_;
  EXPECT_EQ(Take(), upgraded);
}

TEST_F(UndoTest, AFileChangedSinceTheRunStopsTheUndoUnlessForcedAndForcingKeepsTheBoardsVersion) {
  Fresh();
  const auto before = Exact();
  ASSERT_EQ(Run(), 0);
  const std::string board = ReadFileBytes(Data() + "users.dat") + std::string(10, 'x');
  WriteFileBytes(Data() + "users.dat", board);
  const auto changed = Exact();
  EXPECT_EQ(Run(RealConversions(), "--undo"), 1);
  EXPECT_TRUE(Printed("Changed since the upgrade: " + Data() + "users.dat")) << output_;
  EXPECT_EQ(testing::FirstDifference(changed, Exact()), "") << "nothing changed";
  const char* argv[] = {"tarpon-update", "--undo", "--force"};
  testing::CaptureOutput capture;
  EXPECT_EQ(RunUpdater(platform_, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole()), 0);
  EXPECT_NE(capture.Text().find("Kept the board's file " + Data() + "users.dat in tarpon-update.kept/data/users.dat\n"),
            std::string::npos)
      << capture.Text();
  EXPECT_EQ(ReadFileBytes(Root() + "tarpon-update.kept/data/users.dat"), board);
  fs::remove_all(Root() + "tarpon-update.kept");
  EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
}

TEST_F(UndoTest, ForgottenUndoDataLeavesNothingToUndo) {
  Fresh();
  EXPECT_EQ(Run(RealConversions(), "--undo"), 1);
  EXPECT_TRUE(Printed("Nothing to undo"));
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Run(RealConversions(), "--forget-undo"), 0);
  EXPECT_NE(output_.find("Removed the undo data of the run of "), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(Root() + kUndoDirName));
  EXPECT_EQ(Run(RealConversions(), "--undo"), 1);
  EXPECT_TRUE(Printed("Nothing to undo"));
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A47");
}

TEST_F(UndoTest, ALaterRunReplacesTheUndoDataWithItsOwn) {
  Fresh("1.12 A44");
  ASSERT_EQ(Run(), 0);
  const auto afterFirst = Exact();
  StoreVersion("1.12 A46");
  const auto beforeSecond = Exact();
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Run(RealConversions(), "--undo"), 0);
  EXPECT_TRUE(Printed("Undone: 1.12 A46 -> 1.12 A47"));
  EXPECT_FALSE(Printed("Undone: 1.12 A44 -> 1.12 A46")) << "only the last run's steps";
  EXPECT_EQ(testing::FirstDifference(beforeSecond, Exact()), "");
  (void)afterFirst;
}

TEST_F(UndoTest, FilesTheBoardAddedStopTheUndoAndForcingKeepsThem) {
  Fresh();
  const auto before = Exact();
  ASSERT_EQ(Run(), 0);
  const std::string news = Root() + "themes/default/text/news.ans";
  const std::string extra = Root() + "themes/extra";
  WriteFileBytes(news, "today's news");
  fs::create_directories(extra + "/text");
  WriteFileBytes(extra + "/text/hello.ans", "hello");
  const auto added = Exact();
  EXPECT_EQ(Run(RealConversions(), "--undo"), 1);
  EXPECT_TRUE(Printed("Added since the upgrade: " + news)) << output_;
  EXPECT_TRUE(Printed("Added since the upgrade: " + extra)) << output_;
  EXPECT_TRUE(Printed("Nothing was changed: run tarpon-update --undo --force to undo the upgrade all the same"));
  EXPECT_EQ(testing::FirstDifference(added, Exact()), "") << "nothing changed";

  ASSERT_EQ(UndoForced(), 0) << output_;
  EXPECT_TRUE(Printed("Kept the board's file " + news + " in tarpon-update.kept/themes/default/text/news.ans"))
      << output_;
  EXPECT_TRUE(Printed("Kept the board's file " + extra + " in tarpon-update.kept/themes/extra")) << output_;
  EXPECT_EQ(ReadFileBytes(Root() + "tarpon-update.kept/themes/default/text/news.ans"), "today's news");
  EXPECT_EQ(ReadFileBytes(Root() + "tarpon-update.kept/themes/extra/text/hello.ans"), "hello");
  fs::remove_all(Root() + "tarpon-update.kept");
  EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
}

TEST_F(UndoTest, AChangeInPlaceThatKeepsSizeAndTimeIsStillSeen) {
  Fresh();
  ASSERT_EQ(Run(), 0);
  const std::string users = Data() + "users.dat";
  struct stat st;
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  std::string bytes = ReadFileBytes(users);
  bytes[40] = static_cast<char>(bytes[40] ^ 0x5A);
  WriteFileBytes(users, bytes);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, users.c_str(), times, 0), 0);
  EXPECT_EQ(Run(RealConversions(), "--undo"), 1);
  EXPECT_TRUE(Printed("Changed since the upgrade: " + users)) << output_;
}

TEST_F(UndoTest, TheUndoDataIsPrivateAndItsSizeIsSaid) {
  Fresh();
  ASSERT_EQ(Run(), 0);
  EXPECT_NE(output_.find(" in tarpon-update.undo/, with the old files (plain-text passwords included): "
                         "tarpon-update --forget-undo removes it\n"),
            std::string::npos)
      << output_;
  for (const auto& entry : fs::recursive_directory_iterator(Root() + kUndoDirName)) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
  }
  ASSERT_EQ(Run(RealConversions(), "--forget-undo"), 0);
  EXPECT_NE(output_.find(", freeing "), std::string::npos) << output_;
}

// Each file's state before the run is kept once, by the first step that changed it: the saves
// of later steps (tarpon.dat at every stamp, users.dat between the record and the password
// conversions) are released as each step is taken in, for a run in one go and for one resumed
// after a kill, and the undo still brings back the tree before the run.
TEST_F(UndoTest, TheUndoDataHoldsEachFilesStateBeforeTheRunOnce) {
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed after a kill" : "in one go");
    Fresh();
    const std::map<std::string, std::string> before = Exact();
    if (resumed) {
      // Killed in the middle of the chain, after several steps committed.
      const ChildRun killed = RunInChild([this](std::string*) {
        CrashPlatform crash(platform_);
        crash.CrashAt(150);
        return Run(crash);
      });
      ASSERT_EQ(killed.ExitCode, kCrashExitCode);
    }
    ASSERT_EQ(Run(), 0) << output_;
    std::map<std::string, int> saves;  // path -> saved copies left in the undo data
    int restores = 0;
    for (int step = 1; fs::exists(Root() + kUndoDirName + "/" + std::to_string(step)); ++step) {
      const std::string dir = Root() + kUndoDirName + "/" + std::to_string(step) + "/";
      const Manifest m = ParseManifest(ReadFileBytes(dir + kManifestName));
      for (const UndoRecord& r : m.Records) {
        if (r.Kind != UndoKind::Restore) continue;
        ++restores;
        if (fs::exists(dir + r.First)) ++saves[r.Second];
      }
    }
    EXPECT_GT(restores, static_cast<int>(saves.size())) << "no step saved a file an earlier one had saved";
    for (const auto& [path, count] : saves) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(saves.count(Root() + "tarpon.dat"), 1u);
    ASSERT_EQ(Run(RealConversions(), "--undo"), 0) << output_;
    EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
  }
}

// A run killed between two steps leaves the run file it wrote when its first step was taken
// in, which names no step yet: the check reports the steps the undo data holds, and the next
// start adds them before the undo takes the run back.
TEST_F(UndoTest, StepsTheRunFileDoesNotNameYetAreSeenByTheCheckAndUndone) {
  Fresh();
  const auto before = Exact();
  ASSERT_EQ(Run(), 0) << output_;
  const std::string runFile = Root() + kUndoDirName + "/run";
  UndoRun run;
  ASSERT_EQ(UndoRunDefect(ReadFileBytes(runFile), &run), "");
  WriteFileBytes(runFile, FormatUndoRun(UndoRun{run.Made, run.From, {}, {}, false}));

  CheckOptions options;
  options.Directory = Root();
  options.Verify = false;
  options.DerivationNanoseconds = [] { return int64_t{1}; };
  const CheckReport report = CheckInstallation(platform_, options);
  EXPECT_TRUE(report.Undo.Present);
  EXPECT_EQ(report.Undo.From, "1.10 A11");
  EXPECT_EQ(report.Undo.To, LatestVersion);
  for (const CheckProblem& problem : report.Problems) EXPECT_NE(problem.Kind, "undo") << problem.Text;

  ASSERT_EQ(UndoForced(), 0) << output_;
  EXPECT_TRUE(Printed("The installation is back at data file version 1.10 A11")) << output_;
  EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
}

// Undo data that --undo must refuse, changing nothing. Each case damages the undo data of a
// finished run; seal makes a manifest whole again after an edit, as the program would.
class TamperedUndoTest : public UndoTest {
 protected:
  std::string UndoFile(const std::string& name) const { return Root() + kUndoDirName + "/" + name; }
  // Adds a record line before the committed mark of step n's manifest and seals it again.
  void AddRecord(int n, const std::string& line) {
    const std::string path = UndoFile(std::to_string(n) + "/manifest");
    std::string text = ReadFileBytes(path);
    const size_t mark = text.rfind("committed ");
    const std::string rest = text.substr(mark);
    text = text.substr(0, mark) + line + "\n";
    const std::string to = rest.substr(10, rest.find(' ', 10) - 10);
    std::string unescaped;
    ASSERT_TRUE(Unescape(to, &unescaped));
    WriteFileBytes(path, text + CommittedLine(unescaped, Crc64Update(kCrc64Initial, reinterpret_cast<const uint8_t*>(text.data()),
                                                                     static_cast<uint32_t>(text.size()))) + "\n");
  }
};

TEST_F(TamperedUndoTest, IncompleteOrForeignUndoDataIsRefusedAndNothingChanges) {
  testing::TempDir outside;
  const std::string decoy = outside.Path() + "victim.txt";
  struct Case {
    const char* Name;
    std::function<void()> Damage;
    const char* Reason;
  };
  const Case cases[] = {
      {"a record outside the installation", [&] { AddRecord(1, "remove " + Escape(decoy)); }, ", outside the installation"},
      {"a run file cut inside its first file line",
       [&] {
         const std::string run = ReadFileBytes(UndoFile("run"));
         WriteFileBytes(UndoFile("run"), run.substr(0, run.find("\nfile ") + 12));
       },
       "its run file is cut short"},
      {"a step missing from the chain", [&] { fs::remove_all(UndoFile("4")); }, "the journal of step 1.12 A37 -> 1.12 A39 is missing"},
      {"a stamp the last step did not leave", [&] { StoreVersion("1.12 A46"); },
       "its last step ends at data file version 1.12 A47, but tarpon.dat holds 1.12 A46"},
      {"an edited manifest", [&] {
         const std::string path = UndoFile("2/manifest");
         WriteFileBytes(path, ReadFileBytes(path) + "remove " + Escape(decoy) + "\n");
       },
       "the journal of step 1.12 A3 -> 1.12 A19 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    ASSERT_EQ(Run(), 0);
    WriteFileBytes(decoy, "not the board's");
    c.Damage();
    const auto damaged = testing::SnapshotTree(Root(), true);
    EXPECT_EQ(UndoForced(), 1);
    EXPECT_NE(output_.find("The undo data is incomplete: "), std::string::npos) << output_;
    EXPECT_NE(output_.find(std::string(c.Reason)), std::string::npos) << output_;
    EXPECT_NE(output_.find("; nothing was changed\n"), std::string::npos) << output_;
    EXPECT_EQ(testing::FirstDifference(damaged, testing::SnapshotTree(Root(), true)), "");
    EXPECT_EQ(ReadFileBytes(decoy), "not the board's");
  }
}

TEST_F(UndoTest, AResumedRunExtendsTheUndoDataOfTheRunItResumes) {
  Fresh();
  const auto before = Exact();
  ChildRun stopped = RunInChild([this](std::string*) {
    CrashPlatform crash(platform_);
    crash.CrashAt(150);
    return Run(crash);
  });
  ASSERT_EQ(stopped.ExitCode, kCrashExitCode);
  ASSERT_EQ(Run(), 0) << output_;
  EXPECT_TRUE(Printed("Recovered from an interrupted run: the unfinished step was undone")) << output_;
  ASSERT_EQ(Run(RealConversions(), "--undo"), 0) << output_;
  EXPECT_TRUE(Printed("Undone: 1.10 A11 -> 1.12 A3")) << output_;
  EXPECT_TRUE(Printed("The installation is back at data file version 1.10 A11")) << output_;
  EXPECT_EQ(testing::FirstDifference(before, Exact()), "");
}

// How an undo is stopped: a kill, or a power cut that loses what was not durable.
enum class Stop { Kill, PowerCutAll, PowerCutData };

class StoppedUndoTest : public UndoTest, public ::testing::WithParamInterface<Stop> {
 protected:
  // Stops an undo (forced: the copies of the upgraded tree have new inodes and times, so every
  // file looks changed since the run) at operation k; the child's exit code.
  int StopUndoAt(int k) {
    const Stop stop = GetParam();
    return RunInChild([this, k, stop](std::string*) {
             const char* argv[] = {"tarpon-update", "--undo", "--force"};
             if (stop == Stop::Kill) {
               CrashPlatform crash(platform_);
               crash.CrashAt(k);
               return RunUpdater(crash, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
             }
             testing::PowerCutPlatform cut(platform_, Root());
             cut.CutAt(k, stop == Stop::PowerCutAll ? testing::CutMode::All : testing::CutMode::Data);
             return RunUpdater(cut, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
           })
        .ExitCode;
  }
};

TEST_P(StoppedUndoTest, AnUndoStoppedAtAnyOperationIsFinishedByTheNext) {
  Fresh();
  const auto before = Exact();
  ASSERT_EQ(Run(), 0);
  // The upgraded installation, kept to start every stopped undo from.
  const std::string keep = Root().substr(0, Root().size() - 1) + ".upgraded";
  fs::remove_all(keep);
  fs::copy(Root(), keep, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto restoreUpgraded = [&] {
    Wipe();
    for (const auto& e : fs::directory_iterator(keep)) {
      fs::copy(e.path(), Root() + e.path().filename().string(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  };
  restoreUpgraded();
  ChildRun counted = RunInChild([this](std::string* report) {
    const char* argv[] = {"tarpon-update", "--undo", "--force"};
    if (GetParam() == Stop::Kill) {
      CrashPlatform counter(platform_);
      const int code = RunUpdater(counter, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
      *report = std::to_string(counter.Changes());
      return code;
    }
    testing::PowerCutPlatform counter(platform_, Root());
    const int code = RunUpdater(counter, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
    *report = std::to_string(counter.Changes());
    return code;
  });
  ASSERT_EQ(counted.ExitCode, 0);
  const int total = std::stoi(counted.Report);
  ASSERT_GT(total, 20);
  // Times are compared by the uninterrupted undo above; here contents and modes.
  auto expected = before;
  for (auto& [path, what] : expected) {
    if (what.rfind("file ", 0) == 0) what = what.substr(0, what.rfind(" @"));
  }
  for (int k = 1; k <= total; k += testing::kSweepStride) {
    restoreUpgraded();
    ASSERT_EQ(StopUndoAt(k), kCrashExitCode) << k;
    ChildRun again = RunInChild([this](std::string* report) {
      const char* argv[] = {"tarpon-update", "--undo", "--force"};
      testing::CaptureOutput capture;
      const int code = RunUpdater(platform_, BuildUpgradeChain(RealConversions()), 3, argv, testing::TestConsole());
      *report = capture.Text();
      return code;
    });
    // Every file of the copied tree looks changed since the run: the forced undo keeps each
    // aside, which the comparison leaves out.
    fs::remove_all(Root() + "tarpon-update.kept");
    // Stopped after its last change, the undo was complete: the next has nothing to do.
    const bool finished = again.Report.find("\nNothing to undo\n") != std::string::npos;
    EXPECT_TRUE(again.ExitCode == 0 || finished) << "stopped at operation " << k << " of " << total << "\n"
                                                 << again.Report;
    EXPECT_EQ(testing::FirstDifference(expected, testing::SnapshotTree(Root())), "") << "stopped at operation " << k;
  }
  fs::remove_all(keep);
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedUndoTest, ::testing::Values(Stop::Kill, Stop::PowerCutAll, Stop::PowerCutData),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return info.param == Stop::Kill ? "Kill" : info.param == Stop::PowerCutAll ? "PowerCutAll"
                                                                                                      : "PowerCutData";
                         });

TEST_F(UndoTest, ANormalRunWaitsForAnUnfinishedUndo) {
  Fresh();
  ASSERT_EQ(Run(), 0);
  ChildRun stopped = RunInChild([this](std::string*) {
    CrashPlatform crash(platform_);
    crash.CrashAt(10);
    return Run(crash, RealConversions(), "--undo");
  });
  ASSERT_EQ(stopped.ExitCode, kCrashExitCode);
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(Printed("An undo is unfinished: run tarpon-update --undo")) << output_;
  EXPECT_EQ(Run(RealConversions(), "--undo"), 0) << output_;
  EXPECT_EQ(DataVersionOnDisk(), "1.10 A11");
}

}  // namespace
}  // namespace tarpon::chain
