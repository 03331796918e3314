// The run's duration estimate: the keys the password upgrade derives, the bytes the run writes,
// the range they give, and how the text report words it.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "convert/users.h"
#include "platform/platform.h"
#include "support/record.h"
#include "tests/check/installation_fixture.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The keys shared among the workers, the bytes at either disk speed and the syncs at either cost.
void ExpectRangeFrom(const DurationEstimate& e) {
  const int64_t deriving = e.Workers == 0 ? 0 : e.LegacyPasswords * e.NanosecondsPerDerivation / e.Workers / 1'000'000;
  EXPECT_EQ(e.LowMilliseconds, deriving + CeilDiv(e.BytesToWrite * 1000, kFastDiskBytesPerSecond) +
                                   e.Syncs * kFastSyncMicroseconds / 1000);
  EXPECT_EQ(e.HighMilliseconds, 2 * deriving + CeilDiv(e.BytesToWrite * 1000, kSlowDiskBytesPerSecond) +
                                    e.Syncs * kSlowSyncMicroseconds / 1000);
}

TEST(EstimateTest, FullChainCountsEveryLegacyPasswordAndTheBytesWritten) {
  CheckInstallationFixture install;
  const CheckReport report = install.Check();
  const DurationEstimate& e = report.Estimate;
  EXPECT_EQ(e.LegacyPasswords, CheckInstallationFixture::kUsers);
  EXPECT_EQ(e.NanosecondsPerDerivation, CheckInstallationFixture::kDerivationNanoseconds);
  // At least every new record file and the theme copies; they are all in the space needed.
  EXPECT_GT(e.BytesToWrite, 3 * 1536 * 2);
  EXPECT_EQ(e.SlowWriteRate, kSlowDiskBytesPerSecond);
  EXPECT_EQ(e.FastWriteRate, kFastDiskBytesPerSecond);
  ExpectRangeFrom(e);
}

TEST(EstimateTest, StoredOneTwelveUsersCountOnlyTheirLegacyPasswords) {
  CheckInstallationFixture install;
  install.SetVersion("1.12 A39");
  RecordWriter users(user_112::kSize);
  for (const char* password : {"", "Secret", "", "Other"}) PutString(users.Add(), user_112::LegacyPassword, password);
  WriteFileBytes(install.DataFile("users.dat"), users.Bytes());
  const CheckReport report = install.Check();
  EXPECT_EQ(report.Estimate.LegacyPasswords, 2);
  ExpectRangeFrom(report.Estimate);
}

TEST(EstimateTest, NothingToDeriveMeasuresNothing) {
  CheckInstallationFixture install;
  install.SetVersion("1.12 A40");
  CheckOptions options;
  options.Directory = install.Root();
  options.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  bool measured = false;
  options.DerivationNanoseconds = [&] {
    measured = true;
    return int64_t{1};
  };
  const CheckReport report = CheckInstallation(Posix(), options);
  EXPECT_FALSE(measured);
  EXPECT_EQ(report.Estimate.LegacyPasswords, 0);
  EXPECT_EQ(report.Estimate.NanosecondsPerDerivation, 0);
  ExpectRangeFrom(report.Estimate);
}

// The space the run needs comes without an estimate: no user record is read to count the keys,
// and the needs are those the full check reports.
TEST(EstimateTest, SpaceNeedsAloneReadNoUserRecord) {
  CheckInstallationFixture install;
  FaultPlatform counting(Posix());
  const std::vector<SpaceNeed> needs = PendingSpaceNeeds(counting, install.Root(), true);
  EXPECT_EQ(counting.OpensOf("users.dat"), 0);
  FaultPlatform checking(Posix());
  const CheckReport report = install.Check(checking);
  EXPECT_GT(checking.OpensOf("users.dat"), 0);
  ASSERT_EQ(needs.size(), report.Space.size());
  for (size_t i = 0; i < needs.size(); ++i) {
    EXPECT_EQ(needs[i].Path, report.Space[i].Path);
    EXPECT_EQ(needs[i].Needed, report.Space[i].Needed) << needs[i].Path;
  }
}

TEST(EstimateTest, MeasuredDerivationCostIsPositive) {
  CheckInstallationFixture install;
  CheckOptions options;
  options.Directory = install.Root();
  const CheckReport report = CheckInstallation(Posix(), options);
  EXPECT_GT(report.Estimate.NanosecondsPerDerivation, 0);
}

// The run's workers: --jobs, or one per processor; no more than the processors or the batches
// of keys there are to share. The syncs: a fixed number for each step.
TEST(EstimateTest, WorkersAndSyncsAreTheRunsOwn) {
  CheckInstallationFixture install;
  CheckOptions options;
  options.Directory = install.Root();
  options.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  options.DerivationNanoseconds = [] { return int64_t{1'000'000}; };
  for (const unsigned jobs : {1u, 8u, 0u}) {
    options.Jobs = jobs;
    const CheckReport report = CheckInstallation(Posix(), options);
    EXPECT_EQ(report.Estimate.Workers, 1u) << "the fixture's 3 keys are one batch: " << jobs;
    EXPECT_FALSE(report.Estimate.Engine.empty());
    EXPECT_EQ(report.Estimate.Syncs, kSyncsPerStep * static_cast<int64_t>(report.Steps.size()));
    ExpectRangeFrom(report.Estimate);
  }
  // Many keys at 1.12 A39: as many workers as --jobs asks for, up to the processors.
  install.SetVersion("1.12 A39");
  RecordWriter users(user_112::kSize);
  for (int i = 0; i < 2000; ++i) PutString(users.Add(), user_112::LegacyPassword, "Secret");
  WriteFileBytes(install.DataFile("users.dat"), users.Bytes());
  for (const unsigned jobs : {1u, 3u}) {
    options.Jobs = jobs;
    const CheckReport report = CheckInstallation(Posix(), options);
    EXPECT_EQ(report.Estimate.Workers, std::min(jobs, Posix().ProcessorCount())) << jobs;
    ExpectRangeFrom(report.Estimate);
  }
}

TEST(EstimateTest, TextReportWordsTheRange) {
  const struct {
    int64_t Low, High;
    const char* Line;
  } cases[] = {
      {0, 999, "a run should take less than a second"},
      {200, 4100, "a run should take up to 5 seconds"},
      {3000, 3000, "a run should take about 3 seconds"},
      {4000, 7500, "a run should take 4 to 8 seconds"},
      {65000, 130000, "a run should take 65 seconds to 3 minutes"},
      {600000, 1200000, "a run should take 10 to 20 minutes"},
      {3600000, 14400000, "a run should take 60 minutes to 4 hours"},
  };
  CheckInstallationFixture install;
  CheckReport report = install.Check();
  for (const auto& c : cases) {
    report.Estimate.LowMilliseconds = c.Low;
    report.Estimate.HighMilliseconds = c.High;
    const std::string text = ReportText(report);
    EXPECT_NE(text.find("\nDuration\n  " + std::string(c.Line) + "\n"), std::string::npos) << c.Line << "\n" << text;
  }
  report.Estimate.Engine = "AVX2";
  report.Estimate.Workers = 2;
  report.Estimate.Syncs = 172;
  EXPECT_NE(ReportText(report).find("  3 legacy passwords to derive a key for, 1.0 ms each with the AVX2 engine as "
                                    "measured on this machine, on 2 workers (twice that when it is busy)\n"),
            std::string::npos)
      << ReportText(report);
  EXPECT_NE(ReportText(report).find("  about 172 syncs of files and directories, at 0.02 to 10 ms each\n"),
            std::string::npos)
      << ReportText(report);
}

}  // namespace
}  // namespace tarpon::testing
