// The POSIX platform's stop signals: the first one caught is kept for the work's next safe
// point, a second SIGINT ends the process at once, and releasing them forgets what was kept.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tarpon {
namespace {

TEST(StopSignalTest, TheFirstStopSignalIsKeptUntilTheSignalsAreReleased) {
  const std::unique_ptr<Platform> posix = NewPosixPlatform();
  Platform& p = *posix;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    p.CatchStopSignals(true);
    EXPECT_EQ(p.StopSignal(), 0);
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(p.StopSignal(), signal);
    ASSERT_EQ(::raise(signal == SIGTERM ? SIGHUP : SIGTERM), 0);  // a later one changes nothing
    EXPECT_EQ(p.StopSignal(), signal);
    p.CatchStopSignals(false);
    EXPECT_EQ(p.StopSignal(), 0);
  }
}

TEST(StopSignalTest, ASecondInterruptEndsTheProcessAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NewPosixPlatform()->CatchStopSignals(true);
    ::raise(SIGINT);
    ::raise(SIGINT);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace tarpon
