// The whole real chain under power cuts: the disk loses what was not made durable, at every
// changing operation of a run and of a recovery, in both cut modes, and the next run ends
// exactly as an uninterrupted one (passwords compared by verification). A write-back error
// at any sync undoes the step it hit, says so and stamps nothing.
//
// Each sweep is split into shares (ranges of points) that ctest runs in parallel, so no single
// test grows with the chain.
#include <fcntl.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/journal_manifest.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/power_cut_platform.h"

namespace tarpon::chain {
namespace {

using testing::ChildRun;
using testing::CutMode;
using testing::kCrashExitCode;
using testing::PowerCutPlatform;
using testing::RunInChild;

struct Share {
  CutMode Mode;
  int Index;
  int Count;
};

std::string ShareName(const ::testing::TestParamInfo<Share>& info) {
  return std::string(testing::CutModeName(info.param.Mode)) + "_" + std::to_string(info.param.Index + 1) + "of" +
         std::to_string(info.param.Count);
}

std::vector<Share> Shares(int count, std::vector<CutMode> modes) {
  std::vector<Share> shares;
  for (CutMode mode : modes) {
    for (int i = 0; i < count; ++i) shares.push_back({mode, i, count});
  }
  return shares;
}

class PowerCutChainTest : public ChainTest, public ::testing::WithParamInterface<Share> {
 protected:
  PowerCutChainTest() { UseSmallSample(); }

  // The sample, less the scan file of one base: a base no user has scanned yet gets its scan
  // file renamed into a place where nothing was.
  void Rebuild() {
    Wipe();
    Build();
    std::vector<std::string> scanFiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
      if (entry.path().extension() == ".scn") scanFiles.push_back(entry.path().string());
    }
    ASSERT_FALSE(scanFiles.empty());
    std::sort(scanFiles.begin(), scanFiles.end());
    std::filesystem::remove(scanFiles.front());
  }

  std::vector<int> Points(int total) const { return testing::SharePoints(total, GetParam().Index, GetParam().Count); }

  // An uninterrupted run: its snapshot becomes the reference; returns its changing operations
  // and syncs.
  std::pair<int, int> MakeReference() {
    Rebuild();
    ChildRun run = RunInChild([this](std::string* report) {
      PowerCutPlatform counter(platform_, Root());
      int code = Run(counter);
      const auto& log = counter.Log();
      *report = std::to_string(counter.Changes()) + " " + std::to_string(counter.Syncs()) + " " +
                std::to_string(std::count(log.begin(), log.end(), "copy"));
      return code;
    });
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    reference_ = Take();
    std::istringstream report(run.Report);
    int changes = 0, syncs = 0, copies = 0;
    report >> changes >> syncs >> copies;
    EXPECT_GT(copies, 0) << "the cuts fall among copies inside the kernel too";
    return {changes, syncs};
  }

  // A run whose power goes at its k-th changing operation.
  ChildRun CutRun(int k, CutMode mode) {
    return RunInChild([this, k, mode](std::string*) {
      PowerCutPlatform power(platform_, Root());
      power.CutAt(k, mode);
      return Run(power);
    });
  }

  // Runs again normally; "" when the tree then equals the reference. A tree that an earlier
  // point of the test left exactly so (names, modes and contents) ends the same way, so it is
  // not run again: in mode all every cut between two syncs leaves the same tree.
  std::string RunAgainAndCompare() {
    std::string state;
    for (const auto& [path, what] : testing::SnapshotTree(Root())) state += path + '\0' + what + '\0';
    if (!verified_.insert(std::hash<std::string>{}(state)).second) {
      ++skipped_;
      return {};
    }
    return ChainTest::RunAgainAndCompare(reference_);
  }

  Snapshot reference_;
  std::set<size_t> verified_;
  int skipped_ = 0;
};

TEST_F(ChainTest, AFailedSyncOfANewRecordFileUndoesItsStepAndNamesTheFile) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  const Snapshot uninterrupted = Take();
  Wipe();
  ASSERT_NO_FATAL_FAILURE(Build());
  {
    testing::FaultPlatform faulty(testing::Posix());
    faulty.SetNow(FixedNow());
    faulty.FailSyncs("users.new", EIO);
    Run(faulty);
  }
  EXPECT_NE(output_.find("Updating Event records to 1.12 : Success\nUNABLE TO WRITE USERS.NEW\n"), std::string::npos)
      << output_;
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A37");
  EXPECT_FALSE(testing::FileExists(Data() + "users.new"));
  EXPECT_EQ(Run(), 0) << output_;
  EXPECT_EQ(testing::FirstDifference(uninterrupted, Take()), "");
}

// A run makes its changes durable in a fixed number of syncs: each step's saves, its barrier
// and its commit, whatever the number of users, bases and themes.
TEST_F(ChainTest, TheSyncsOfARunDoNotGrowWithTheInstallation) {
  struct Size {
    uint32_t Users, Bases, Files, Themes;
  };
  std::vector<int> syncs;
  for (const Size& size : {Size{3, 2, 2, 1}, Size{40, 12, 6, 6}}) {
    options_.Users = size.Users;
    options_.MessageBases = options_.FileAreas = size.Bases;
    options_.FilesPerArea = size.Files;
    options_.Themes = size.Themes;
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    testing::FaultPlatform counted(testing::Posix());
    counted.SetNow(FixedNow());
    ASSERT_EQ(Run(counted), 0) << output_;
    syncs.push_back(counted.Syncs());
  }
  EXPECT_EQ(syncs[0], syncs[1]);
  // Eight steps of at most four syncs, and the undo data's run file when the run starts and
  // when it ends.
  EXPECT_LE(syncs[1], 8 * 4 + 4);
}

class PowerCutSweep : public PowerCutChainTest {};

TEST_P(PowerCutSweep, CutAtEveryChangingOperationOfTheWholeChain) {
  const int total = MakeReference().first;
  int equal = 0;
  const std::vector<int> points = Points(total);
  for (int k : points) {
    Rebuild();
    ASSERT_EQ(CutRun(k, GetParam().Mode).ExitCode, kCrashExitCode) << "k=" << k;
    const std::string difference = RunAgainAndCompare();
    EXPECT_EQ(difference, "") << "power cut (" << testing::CutModeName(GetParam().Mode) << ") at operation " << k
                              << " of " << total;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "power cut points: " << points.size() << " of " << total << " tried, " << equal << " equal ("
            << skipped_ << " left a tree already run)\n";
}

INSTANTIATE_TEST_SUITE_P(Shares, PowerCutSweep, ::testing::ValuesIn(Shares(6, {CutMode::All, CutMode::Data})),
                         ShareName);

class PowerCutRecoverySweep : public PowerCutChainTest {};

// The first cut falls at points spread over the chain; the run after it is cut at every
// operation of its recovery, in the same mode.
TEST_P(PowerCutRecoverySweep, CutAtEveryOperationOfARecovery) {
  const int total = MakeReference().first;
  const CutMode mode = GetParam().Mode;
  int tried = 0, equal = 0;
  const int step = std::max(1, total / 24);
  for (int k0 = 2 + GetParam().Index * step; k0 <= total; k0 += step * GetParam().Count * testing::kSweepStride) {
    Rebuild();
    ASSERT_EQ(CutRun(k0, mode).ExitCode, kCrashExitCode) << "k0=" << k0;
    ChildRun count = RunInChild([this](std::string* report) {
      PowerCutPlatform counter(platform_, Root());
      std::string refusal;
      RecoverJournal(counter, &refusal);
      *report = std::to_string(counter.Changes());
      return 0;
    });
    const int recoveryOps = std::stoi(count.Report);
    for (int r = 1; r <= recoveryOps; ++r) {
      Rebuild();
      ASSERT_EQ(CutRun(k0, mode).ExitCode, kCrashExitCode);
      ASSERT_EQ(CutRun(r, mode).ExitCode, kCrashExitCode) << "k0=" << k0 << " r=" << r;
      const std::string difference = RunAgainAndCompare();
      EXPECT_EQ(difference, "") << "power cut (" << testing::CutModeName(mode) << ") at " << k0
                                << ", then at operation " << r << " of the recovery";
      ++tried;
      equal += difference.empty() ? 1 : 0;
    }
  }
  std::cout << "recovery power cut points: " << tried << " tried, " << equal << " equal (" << skipped_
            << " left a tree already run)\n";
}

INSTANTIATE_TEST_SUITE_P(Shares, PowerCutRecoverySweep,
                         ::testing::ValuesIn(Shares(4, {CutMode::All, CutMode::Data})), ShareName);

// Fails one sync and notes where it fell: the data version on disk when the step that was
// running began, or "" when no step was open (before the first, or after a commit).
class WriteBackFault : public PowerCutPlatform {
 public:
  WriteBackFault(Platform& base, const std::string& root, int k, std::function<std::string()> version)
      : PowerCutPlatform(base, root), failAt_(k), version_(std::move(version)) {
    FailSyncAt(k);
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = PowerCutPlatform::Open(path, flags, mode);
    const std::string manifest = std::string("/") + kJournalDirName + "/manifest";
    if (fd >= 0 && (flags & O_CREAT) != 0 && path.size() > manifest.size() &&
        path.compare(path.size() - manifest.size(), manifest.size(), manifest) == 0) {
      manifestFd_ = fd;
      stepStart_ = version_();
    }
    return fd;
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    if (fd == manifestFd_ &&
        std::string_view(static_cast<const char*>(buffer), count).starts_with(std::string(kCommittedMark) + " ")) {
      stepStart_.clear();
    }
    return PowerCutPlatform::Write(fd, buffer, count);
  }
  int Close(int fd) override {
    if (fd == manifestFd_) manifestFd_ = -1;
    return PowerCutPlatform::Close(fd);
  }
  int Sync(int fd) override {
    if (Syncs() + 1 == failAt_) failedIn_ = stepStart_;
    return PowerCutPlatform::Sync(fd);
  }
  int SyncFileSystem(int fd) override {
    if (Syncs() + 1 == failAt_) failedIn_ = stepStart_;
    return PowerCutPlatform::SyncFileSystem(fd);
  }

  const std::string& FailedIn() const { return failedIn_; }

 private:
  int failAt_;
  std::function<std::string()> version_;
  int manifestFd_ = -1;
  std::string stepStart_;
  std::string failedIn_;
};

class WriteBackErrorSweep : public PowerCutChainTest {};

TEST_P(WriteBackErrorSweep, AWriteBackErrorAtEverySyncUndoesItsStepUnstamped) {
  const int syncs = MakeReference().second;
  int inSteps = 0;
  const std::vector<int> points = Points(syncs);
  for (int k : points) {
    Rebuild();
    ChildRun run = RunInChild([this, k](std::string* report) {
      WriteBackFault fault(platform_, Root(), k, [this] { return DataVersionOnDisk(); });
      int code = Run(fault);
      *report = fault.FailedIn() + "\n" + output_;
      return code;
    });
    const std::string failedIn = run.Report.substr(0, run.Report.find('\n'));
    const std::string output = run.Report.substr(failedIn.size() + 1);
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << "sync " << k << "\n" << output;
    if (!failedIn.empty()) {
      ++inSteps;
      // A sync of the journal before a new file is made fails that file's creation.
      EXPECT_TRUE(output.find("UNABLE TO WRITE ") != std::string::npos ||
                  output.find("UNABLE TO CREATE ") != std::string::npos)
          << "sync " << k << "\n" << output;
      EXPECT_EQ(DataVersionOnDisk(), failedIn) << "sync " << k << "\n" << output;
    }
    const std::string difference = RunAgainAndCompare();
    EXPECT_EQ(difference, "") << "write-back error at sync " << k << " of " << syncs;
  }
  std::cout << "write-back error points: " << points.size() << " of " << syncs << " tried, " << inSteps
            << " inside a step\n";
}

INSTANTIATE_TEST_SUITE_P(Shares, WriteBackErrorSweep, ::testing::ValuesIn(Shares(3, {CutMode::All})),
                         [](const ::testing::TestParamInfo<Share>& info) {
                           return std::to_string(info.param.Index + 1) + "of" + std::to_string(info.param.Count);
                         });

}  // namespace
}  // namespace tarpon::chain
