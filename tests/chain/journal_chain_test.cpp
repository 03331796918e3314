// The whole real chain under the rollback journal: stopped at any changing operation, or out of
// disk space from any operation on, and then run again, a sample installation ends exactly as
// after an uninterrupted run (passwords compared by verification). Each sweep is split into
// shares (every count-th point from index on) that ctest runs in parallel.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

using testing::ChildRun;
using testing::CrashEveryOperationOfARecovery;
using testing::CrashPlatform;
using testing::kCrashExitCode;
using testing::RunCrashingAt;
using testing::RunInChild;
using testing::RunWithDiskFullFrom;

// Index counts from 0 and stays below Count; the sweeps use it as the offset of their first point
// and Count as a factor of their step, so no two shares try the same point.
struct Share {
  int Index;
  int Count;
};

// Turns the zero-based index into a one-based test name: {0, 4} becomes "1of4".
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

  // Every crash point needs this first, because the run before it left the installation changed.
  void Rebuild() {
    Wipe();
    Build();
  }

  // The snapshot and the number of changing operations of an uninterrupted run.
  int MakeReference() {
    Rebuild();
    // The counts come back as text in the report: 120 changes with 6 copies arrive as "120 6" and
    // are split at the space below. Take() then reads the tree the run left on disk.
    ChildRun run = RunInChild([this](std::string* report) {
      CrashPlatform counter(platform_);
      int code = Run(counter);
      const auto& log = counter.Log();
      *report = std::to_string(counter.Changes()) + " " + std::to_string(std::count(log.begin(), log.end(), "copy"));
      return code;
    });
    EXPECT_EQ(run.ExitCode, 0);
    reference_ = Take();
    const size_t space = run.Report.find(' ');
    EXPECT_GT(std::stoi(run.Report.substr(space + 1)), 0) << "the crashes fall among copies inside the kernel too";
    return std::stoi(run.Report.substr(0, space));
  }

  Snapshot reference_;
};

TEST_P(JournalChainTest, CrashAtEveryChangingOperationOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  // With a stride of 1, share 0 tries operations 1, 5, 9 and share 1 tries 2, 6, 10, so the four
  // shares together cover 1 to total. A larger stride thins the sweep evenly.
  for (int k = 1 + GetParam().Index; k <= total; k += GetParam().Count * testing::kSweepStride) {
    Rebuild();
    // Any other exit code means the run did not die at operation k, and the comparison below would
    // prove nothing about a crash there.
    ASSERT_EQ(RunCrashingAt(k, platform_, [this](Platform& p) { return Run(p); }).ExitCode, kCrashExitCode) << "k=" << k;
    std::string difference = RunAgainAndCompare(reference_);
    EXPECT_EQ(difference, "") << "crash at operation " << k << " of " << total;
    ++tried;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "whole chain crash points: " << tried << " tried, " << equal << " equal\n";
}

TEST_P(JournalChainTest, DiskFullFromEveryChangingOperationOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  for (int k = 1 + GetParam().Index; k <= total; k += GetParam().Count * testing::kSweepStride) {
    Rebuild();
    ChildRun full = RunWithDiskFullFrom(k, platform_, [this](Platform& p) { return Run(p); });
    // A full disk may stop the run with an error or still let it finish, so both codes pass; a
    // crash does not.
    EXPECT_TRUE(full.ExitCode == 0 || full.ExitCode == 1) << "k=" << k;
    std::string difference = RunAgainAndCompare(reference_);
    EXPECT_EQ(difference, "") << "disk full from operation " << k << " of " << total << "\n" << full.Output;
    ++tried;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "whole chain disk-full points: " << tried << " tried, " << equal << " equal\n";
}

TEST_P(JournalChainTest, CrashAtEveryOperationOfARecoveryOfTheWholeChain) {
  const int total = MakeReference();
  int tried = 0, equal = 0;
  // Spreads the first crashes over the chain: a total of 120 gives a step of 8, so at stride 1
  // share 0 starts from 2, 34, 66, 98 and share 1 from 10, 42, 74, 106. The minimum of 1 keeps the
  // loop moving when total is below 15.
  const int step = std::max(1, total / 15);
  for (int k0 = 2 + GetParam().Index * step; k0 <= total; k0 += step * GetParam().Count * testing::kSweepStride) {
    const std::vector<std::string> differences = CrashEveryOperationOfARecovery(
        k0, platform_, [this] { Rebuild(); }, [this](Platform& p) { return Run(p); }, [this] { return RunAgainAndCompare(reference_); });
    // Entry r belongs to a second crash at operation r + 1 of the recovery, so one k0 adds as many
    // tries as there are entries.
    for (size_t r = 0; r < differences.size(); ++r) {
      EXPECT_EQ(differences[r], "") << "crash at " << k0 << ", then at operation " << r + 1 << " of the recovery";
      ++tried;
      equal += differences[r].empty() ? 1 : 0;
    }
  }
  std::cout << "whole chain recovery crash points: " << tried << " tried, " << equal << " equal\n";
}

INSTANTIATE_TEST_SUITE_P(Shares, JournalChainTest, ::testing::ValuesIn(Shares()), ShareName);

}  // namespace
}  // namespace tarpon::chain
