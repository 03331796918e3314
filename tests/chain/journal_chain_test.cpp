// The whole real chain under the rollback journal: stopped at any changing operation, or out of
// disk space from any operation on, and then run again, a sample installation ends exactly as
// after an uninterrupted run (passwords compared by verification). Each sweep is split into
// shares (every count-th point from index on) that ctest runs in parallel.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/journal.h"
#include "support/journal_recovery.h"
#include "support/own_files.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

using testing::ChildRun;
using testing::CrashPlatform;
using testing::kCrashExitCode;
using testing::RunInChild;

struct Share {
  int Index;
  int Count;
};

std::string ShareName(const ::testing::TestParamInfo<Share>& info) {
  return std::to_string(info.param.Index + 1) + "of" + std::to_string(info.param.Count);
}

constexpr int kShares = 4;

std::vector<Share> Shares() {
  std::vector<Share> shares;
  for (int i = 0; i < kShares; ++i) shares.push_back({i, kShares});
  return shares;
}

class JournalChainTest : public ChainTest, public ::testing::WithParamInterface<Share> {
 protected:
  JournalChainTest() { UseSmallSample(); }

  void Rebuild() {
    Wipe();
    Build();
  }

  // The snapshot and the number of changing operations of an uninterrupted run.
  int MakeReference() {
    Rebuild();
    ChildRun run = RunInChild([this](std::string* report) {
      CrashPlatform counter;
      int code = Run();
      *report = std::to_string(counter.Changes());
      return code;
    });
    EXPECT_EQ(run.ExitCode, 0);
    reference_ = Take();
    return std::stoi(run.Report);
  }

  // Runs again normally; "" when the tree then equals the reference.
  std::string RunAgainAndCompare() {
    ChildRun again = RunInChild([this](std::string*) { return Run(); });
    if (again.ExitCode != 0) return "second run ended with " + std::to_string(again.ExitCode);
    Snapshot now = Take();
    for (const auto& [path, what] : reference_) {
      auto it = now.find(path);
      if (it == now.end()) return "missing " + path;
      if (it->second != what) return "differs " + path;
    }
    for (const auto& [path, what] : now) {
      if (reference_.find(path) == reference_.end()) return "extra " + path;
    }
    return {};
  }

  Snapshot reference_;
};

TEST_P(JournalChainTest, CrashAtEveryChangingOperationOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  for (int k = 1 + GetParam().Index; k <= total; k += GetParam().Count) {
    Rebuild();
    ChildRun crashed = RunInChild([this, k](std::string*) {
      CrashPlatform crash;
      crash.CrashAt(k);
      return Run();
    });
    ASSERT_EQ(crashed.ExitCode, kCrashExitCode) << "k=" << k;
    std::string difference = RunAgainAndCompare();
    EXPECT_EQ(difference, "") << "crash at operation " << k << " of " << total;
    ++tried;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "whole chain crash points: " << tried << " tried, " << equal << " equal\n";
}

TEST_P(JournalChainTest, DiskFullFromEveryChangingOperationOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  for (int k = 1 + GetParam().Index; k <= total; k += GetParam().Count) {
    Rebuild();
    ChildRun full = RunInChild([this, k](std::string*) {
      CrashPlatform disk;
      disk.DiskFullFrom(k);
      return Run();
    });
    EXPECT_TRUE(full.ExitCode == 0 || full.ExitCode == 1) << "k=" << k;
    std::string difference = RunAgainAndCompare();
    EXPECT_EQ(difference, "") << "disk full from operation " << k << " of " << total << "\n" << full.Output;
    ++tried;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "whole chain disk-full points: " << tried << " tried, " << equal << " equal\n";
}

TEST_P(JournalChainTest, CrashAtEveryOperationOfARecoveryOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  const int step = std::max(1, total / 15);
  for (int k0 = 2 + GetParam().Index * step; k0 <= total; k0 += step * GetParam().Count) {
    auto crashAtK0 = [this, k0](std::string*) {
      CrashPlatform crash;
      crash.CrashAt(k0);
      return Run();
    };
    Rebuild();
    ASSERT_EQ(RunInChild(crashAtK0).ExitCode, kCrashExitCode) << "k0=" << k0;
    ChildRun count = RunInChild([](std::string* report) {
      CrashPlatform counter;
      std::string refusal;
      RecoverJournal(&refusal);
      *report = std::to_string(counter.Changes());
      return 0;
    });
    const int recoveryOps = std::stoi(count.Report);
    for (int r = 1; r <= recoveryOps; ++r) {
      Rebuild();
      ASSERT_EQ(RunInChild(crashAtK0).ExitCode, kCrashExitCode);
      ChildRun crashed = RunInChild([this, r](std::string*) {
        CrashPlatform crash;
        crash.CrashAt(r);
        return Run();
      });
      ASSERT_EQ(crashed.ExitCode, kCrashExitCode) << "k0=" << k0 << " r=" << r;
      std::string difference = RunAgainAndCompare();
      EXPECT_EQ(difference, "") << "crash at " << k0 << ", then at operation " << r << " of the recovery";
      ++tried;
      equal += difference.empty() ? 1 : 0;
    }
  }
  std::cout << "whole chain recovery crash points: " << tried << " tried, " << equal << " equal\n";
}

INSTANTIATE_TEST_SUITE_P(Shares, JournalChainTest, ::testing::ValuesIn(Shares()), ShareName);

}  // namespace
}  // namespace tarpon::chain
