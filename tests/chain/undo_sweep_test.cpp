// Undo after any fault: a fault at every changing operation of a whole run on a small sample
// (a kill, a full disk, an I/O error, a power cut in either mode), then either `--undo` at once
// or a normal run to the end and then `--undo`. Each ends in the tree before the run (bytes,
// modes, modification times), or, when no step had committed yet, in "Nothing to undo" over
// that tree. A resumed run extends the interrupted run's undo data, so the undo goes back to
// where the operator started, and a commit whose hand-over was cut off is still undone.
//
// Each sweep is split into shares (ranges of points) that ctest runs in parallel; a sanitizer
// build takes every kSweepStride-th point of each share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/power_cut_platform.h"

namespace tarpon::chain {
namespace {

using testing::ChildRun;
using testing::CrashPlatform;
using testing::CutMode;
using testing::PowerCutPlatform;
using testing::RunInChild;

enum class Fault { Kill, DiskFull, IoError, PowerCutAll, PowerCutData };
enum class Then { Undo, RunThenUndo };

struct SweepShare {
  Fault What;
  Then After;
  int Index;
  int Count;
};

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Kill: return "kill";
    case Fault::DiskFull: return "diskfull";
    case Fault::IoError: return "ioerror";
    case Fault::PowerCutAll: return "cutall";
    case Fault::PowerCutData: return "cutdata";
  }
  return "";
}

class UndoSweep : public ChainTest, public ::testing::WithParamInterface<SweepShare> {
 protected:
  UndoSweep() { UseSmallSample(); }

  void Fresh() {
    Wipe();
    Build();
  }

  // The changing operations of an uninterrupted run.
  int CountChanges() {
    ChildRun counted = RunInChild([this](std::string* report) {
      CrashPlatform counter(platform_);
      const int code = Run(counter);
      *report = std::to_string(counter.Changes());
      return code;
    });
    EXPECT_EQ(counted.ExitCode, 0) << counted.Output;
    return std::stoi(counted.Report);
  }

  // A run with the fault at its k-th changing operation; its exit code.
  int FaultedRun(int k) {
    return RunInChild([this, k](std::string*) {
             const Fault fault = GetParam().What;
             if (fault == Fault::PowerCutAll || fault == Fault::PowerCutData) {
               PowerCutPlatform power(platform_, Root());
               power.CutAt(k, fault == Fault::PowerCutAll ? CutMode::All : CutMode::Data);
               return Run(power);
             }
             CrashPlatform crash(platform_);
             if (fault == Fault::Kill) crash.CrashAt(k);
             if (fault == Fault::DiskFull) crash.DiskFullFrom(k);
             if (fault == Fault::IoError) crash.IoErrorAt(k);
             return Run(crash);
           })
        .ExitCode;
  }

  // A run of the program in a child with the given parameter; its exit code and output.
  ChildRun Normally(const char* parameter) {
    return RunInChild([this, parameter](std::string* report) {
      const int code = Run(RealConversions(), parameter);
      *report = output_;
      return code;
    });
  }

  std::vector<int> Points(int total) const { return testing::SharePoints(total, GetParam().Index, GetParam().Count); }
};

TEST_P(UndoSweep, AFaultAnywhereInARunIsTakenBackWhole) {
  Fresh();
  const int total = CountChanges();
  ASSERT_GT(total, 100);
  int nothing = 0;
  const std::vector<int> points = Points(total);
  for (int k : points) {
    Fresh();
    const auto before = ExactTree();
    const int faulted = FaultedRun(k);
    ASSERT_TRUE(faulted == testing::kCrashExitCode || faulted == 0 || faulted == 1) << "k=" << k;
    if (GetParam().After == Then::RunThenUndo) {
      const ChildRun resumed = Normally(nullptr);
      ASSERT_EQ(resumed.ExitCode, 0) << "fault at " << k << "\n" << resumed.Report;
    }
    const ChildRun undo = Normally("--undo");
    const bool none = undo.Report.find("\nNothing to undo\n") != std::string::npos;
    nothing += none ? 1 : 0;
    EXPECT_TRUE(undo.ExitCode == 0 || none) << FaultName(GetParam().What) << " at operation " << k << " of "
                                            << total << "\n" << undo.Report;
    EXPECT_EQ(testing::FirstDifference(before, ExactTree()), "")
        << FaultName(GetParam().What) << " at operation " << k << " of " << total << "\n" << undo.Report;
  }
  std::cout << FaultName(GetParam().What) << ": " << points.size() << " points of " << total << ", " << nothing
            << " before the first commit\n";
}

std::vector<SweepShare> AllShares() {
  std::vector<SweepShare> shares;
  for (Fault f : {Fault::Kill, Fault::DiskFull, Fault::IoError, Fault::PowerCutAll, Fault::PowerCutData}) {
    for (Then t : {Then::Undo, Then::RunThenUndo}) {
      for (int i = 0; i < 3; ++i) shares.push_back({f, t, i, 3});
    }
  }
  return shares;
}

INSTANTIATE_TEST_SUITE_P(Faults, UndoSweep, ::testing::ValuesIn(AllShares()),
                         [](const ::testing::TestParamInfo<SweepShare>& info) {
                           return std::string(FaultName(info.param.What)) +
                                  (info.param.After == Then::Undo ? "_undo_" : "_run_undo_") +
                                  std::to_string(info.param.Index + 1) + "of" + std::to_string(info.param.Count);
                         });

}  // namespace
}  // namespace tarpon::chain
