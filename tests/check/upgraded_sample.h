// A small installation written by the sample builder and taken by the real upgrade chain to a
// version of the chain, in a temporary directory: what the verifier tests damage and check.
#ifndef TARPON_TESTS_CHECK_UPGRADED_SAMPLE_H_
#define TARPON_TESTS_CHECK_UPGRADED_SAMPLE_H_

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "preflight/verify.h"
#include "driver/upgrade_chain.h"
#include "installation/upgrade_steps.h"
#include "crypto/hash.h"
#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tools/sample_installation.h"

namespace tarpon::testing {

class UpgradedSample {
 public:
  // 3 users, 2 message bases, 2 file areas of 3 files and 2 themes, at version: the steps of the
  // chain before that version's step have run (the latest version: the whole chain).
  explicit UpgradedSample(const std::string& version = LatestVersion) {
    const sample::SampleOptions options{.Users = 3, .MessageBases = 2, .FileAreas = 2, .FilesPerArea = 3, .Themes = 2};
    const sample::SampleResult written = sample::WriteSampleInstallation(Posix(), install_.Root() + "bbs", options);
    EXPECT_EQ(written.Status, sample::SampleStatus::kWritten) << written.Message;
    paths_ = written.Paths;
    // 1.12 A43 starts the same step as 1.12 A40, over the same files.
    const std::string reached = version == "1.12 A43" ? "1.12 A40" : version;
    RunTo(ChainPosition(reached));
    if (reached != version) StoreVersion(version);
  }

  const std::string& Root() const { return paths_.Root; }
  std::string DataFile(const std::string& name) const { return paths_.Data + name; }

  // The chain's steps from the stored version on, up to the step at position end (steps.size():
  // the whole chain). Returns the exit code; the output is kept in Output.
  int RunTo(int end) {
    UpgradeChain chain = BuildUpgradeChain(RealConversions());
    chain.Steps.resize(static_cast<size_t>(end));
    EXPECT_EQ(::chdir(paths_.Root.c_str()), 0);
    CaptureOutput output;
    const char* argv[] = {"tarpon-update", "--no-undo"};
    const int code = RunUpdater(Posix(), chain, 2, argv, TestConsole());
    Output = output.Text();
    return code;
  }
  int Upgrade() { return RunTo(static_cast<int>(UpgradeSteps().size())); }

  void StoreVersion(const std::string& version) {
    std::string config = ReadFileBytes(Root() + "tarpon.dat");
    PutString(reinterpret_cast<uint8_t*>(config.data()), Field{0, 9}, version);
    WriteFileBytes(Root() + "tarpon.dat", config);
  }

  CheckReport Check() const { return Check(Posix()); }
  // The same with every call through platform.
  CheckReport Check(Platform& platform) const {
    CheckOptions options;
    options.Directory = Root();
    options.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
    options.DerivationNanoseconds = [] { return int64_t{1'000'000}; };
    return CheckInstallation(platform, options);
  }

  std::string Output;

 private:
  TempInstallation install_;  // the temporary directory; restores the working directory
  sample::SamplePaths paths_;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_CHECK_UPGRADED_SAMPLE_H_
