// The check on installations written by the sample builder, when the build has it: a fresh
// sample is clean, and a real run on it completes as the check said it would.
#if __has_include("tools/sample_installation.h")
#include "tools/sample_installation.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "check/preflight.h"
#include "driver/upgrade_chain.h"
#include "support/hash.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

std::string ProblemList(const CheckReport& report) {
  std::string text;
  for (const CheckProblem& p : report.Problems) text += "[" + p.Kind + "] " + p.Text + "\n";
  return text;
}

TEST(SampleCheckTest, FreshSamplesAreCleanAndUpgradeCleanly) {
  for (uint64_t seed : {1, 2, 3}) {
    TempDir dir;
    sample::SampleOptions options;
    options.Seed = seed;
    const sample::SampleResult written = sample::WriteSampleInstallation(dir.Path() + "bbs", options);
    ASSERT_EQ(written.Status, sample::SampleStatus::kWritten) << written.Message;
    CheckOptions check;
    check.Directory = written.Paths.Root;
    check.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
    const CheckReport report = CheckInstallation(check);
    EXPECT_EQ(report.ExitCode, kCheckClean) << "seed " << seed << "\n" << ProblemList(report);
    EXPECT_EQ(report.Steps.size(), 8u);

    TempInstallation cwd;  // restores the working directory and the header afterwards
    ASSERT_EQ(::chdir(written.Paths.Root.c_str()), 0);
    InitHashRegistry();
    CaptureOutput quiet;
    const char* argv[] = {"tarpon-update"};
    EXPECT_EQ(RunUpdater(BuildUpgradeChain(RealConversions()), 1, argv), 0) << quiet.Text();
    EXPECT_EQ(ReadFileBytes(written.Paths.Root + "tarpon.dat").substr(1, 8), "1.12 A47");
    EXPECT_EQ(quiet.Text().find("Error"), std::string::npos) << quiet.Text();
  }
}

}  // namespace
}  // namespace tarpon::testing
#endif
