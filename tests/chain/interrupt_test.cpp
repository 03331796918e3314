// A stop signal (Ctrl-C, a termination, a hang-up) ends a run at its next safe point: the
// unfinished step is undone, the lock released, and the shell's code of the signal returned;
// the next run goes on from there and ends as an uninterrupted one. The signal comes through
// the platform seam, at a chosen poll.
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "journal/own_files.h"
#include "tests/chain/chain_fixture.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;

// A platform on which the stop signal is caught from the given poll on (the first is 1).
class SignalAtPoll : public ForwardingPlatform {
 public:
  SignalAtPoll(Platform& base, int poll, int signal) : ForwardingPlatform(base), poll_(poll), signal_(signal) {}
  void CatchStopSignals(bool) override {}  // the process's own handlers stay as they are
  int StopSignal() override { return ++polls_ >= poll_ ? signal_ : 0; }
  int Polls() const { return polls_; }

 private:
  int poll_, signal_, polls_ = 0;
};

class InterruptTest : public ChainTest {
 protected:
  InterruptTest() { UseSmallSample(); }

  // No journal, lock or new file is left behind.
  void ExpectNothingLeft() {
    EXPECT_FALSE(fs::exists(Root() + kJournalDirName));
    EXPECT_FALSE(fs::exists(Root() + kRunLockName));
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
      EXPECT_NE(entry.path().extension(), ".new") << entry.path();
    }
  }
};

TEST_F(InterruptTest, ARunStoppedAtAnySafePointUndoesItsStepAndTheNextRunCompletes) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  const Snapshot uninterrupted = Take();
  int polls = 0;
  {
    SignalAtPoll count(platform_, 1 << 30, SIGINT);  // never: counts the polls of a whole run
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_EQ(Run(count), 0);
    polls = count.Polls();
  }
  ASSERT_GT(polls, 8);
  const struct {
    int Poll, Signal, ExitCode;
  } cases[] = {
      {1, SIGINT, 130},         {2, SIGINT, 130},         {polls / 4, SIGINT, 130}, {polls / 2, SIGTERM, 143},
      {3 * polls / 4, SIGHUP, 129}, {polls, SIGINT, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.Signal) + " at poll " + std::to_string(c.Poll) + " of " +
                 std::to_string(polls));
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    {
      SignalAtPoll signal(platform_, c.Poll, c.Signal);
      EXPECT_EQ(Run(signal), c.ExitCode) << output_;
    }
    const std::string line = "Interrupted: the unfinished step was undone; run tarpon-update again to go on\n";
    ASSERT_GE(output_.size(), line.size());
    EXPECT_EQ(output_.substr(output_.size() - line.size()), line) << output_;
    EXPECT_EQ(output_.find("Complete!"), std::string::npos) << output_;
    ExpectNothingLeft();
    EXPECT_EQ(RunAgainAndCompare(uninterrupted), "");
  }
}

TEST_F(InterruptTest, AnUndoStoppedBetweenItsStepsIsFinishedByTheNext) {
  ASSERT_NO_FATAL_FAILURE(Build());
  const Snapshot original = Take(false);
  ASSERT_EQ(Run(), 0);
  for (int poll : {1, 3}) {
    SCOPED_TRACE(poll);
    {
      SignalAtPoll signal(platform_, poll, SIGINT);
      EXPECT_EQ(Run(signal, RealConversions(), "--undo"), 130) << output_;
    }
    EXPECT_NE(output_.find("Interrupted: run tarpon-update --undo again to finish\n"), std::string::npos) << output_;
    EXPECT_FALSE(fs::exists(Root() + kRunLockName));
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(output_.find("An undo is unfinished: run tarpon-update --undo\n"), std::string::npos) << output_;
    ASSERT_EQ(Run(RealConversions(), "--undo"), 0) << output_;
    EXPECT_EQ(testing::FirstDifference(original, Take(false)), "");
    ASSERT_EQ(Run(), 0) << output_;
  }
}

}  // namespace
}  // namespace tarpon::chain
