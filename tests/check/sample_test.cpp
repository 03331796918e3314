// The check on installations written by the sample builder, when the build has it: a fresh
// sample is clean, and a real run on it completes as the check said it would.
#if __has_include("tools/sample_installation.h")
#include "tools/sample_installation.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "driver/upgrade_chain.h"
#include "crypto/hash.h"
#include "tests/check/problems.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

TEST(SampleCheckTest, FreshSamplesAreCleanAndUpgradeCleanly) {
  for (uint64_t seed : {1, 2, 3}) {
    TempDir dir;
    sample::SampleOptions options;
    options.Seed = seed;
    const sample::SampleResult written = sample::WriteSampleInstallation(Posix(), dir.Path() + "bbs", options);
    ASSERT_EQ(written.Status, sample::SampleStatus::kWritten) << written.Message;
    CheckOptions check;
    check.Directory = written.Paths.Root;
    // A fixed 1 TiB (1 << 40 bytes) keeps the result independent of the space on the machine that
    // runs the test. The shift is done on int64_t because a 32-bit int cannot be shifted by 40.
    check.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
    const CheckReport report = CheckInstallation(Posix(), check);
    EXPECT_EQ(report.ExitCode, kCheckClean) << "seed " << seed << "\n" << ProblemList(report);
    EXPECT_EQ(report.Steps.size(), 8u);

    // Declared after dir, so it is destroyed first and the process has left the sample's root
    // before dir goes.
    TempInstallation cwd;  // restores the working directory and the header afterwards
    // RunUpdater is given no directory and works in the current one, so a failed change of
    // directory must end the test here.
    ASSERT_EQ(::chdir(written.Paths.Root.c_str()), 0);
    CaptureOutput quiet;
    const char* argv[] = {"tarpon-update"};
    EXPECT_EQ(RunUpdater(Posix(), BuildUpgradeChain(RealConversions()), 1, argv, testing::TestConsole()), 0) << quiet.Text();
    // The version starts at byte 1 of tarpon.dat, and "1.12 A47" is eight characters long.
    EXPECT_EQ(ReadFileBytes(written.Paths.Root + "tarpon.dat").substr(1, 8), "1.12 A47");
    // The updater's output is searched as well, for an error that it printed while still returning
    // 0.
    EXPECT_EQ(quiet.Text().find("Error"), std::string::npos) << quiet.Text();

    // The run left its undo data, which the check reports; nothing is pending any more.
    const CheckReport after = CheckInstallation(Posix(), check);
    EXPECT_TRUE(after.Undo.Present);
    EXPECT_EQ(after.Undo.From, "1.10 A11");
    EXPECT_EQ(after.Undo.To, "1.12 A47");
    EXPECT_GT(after.Undo.Bytes, 0);
    EXPECT_NE(ReportText(after).find("\nUndo data\n  of the run of "), std::string::npos) << ReportText(after);
    EXPECT_NE(ReportJson(after).find("\"undo\":{\"present\":true,"), std::string::npos) << ReportJson(after);
  }
}

TEST(SampleCheckTest, UndoDataThatUndoWouldRefuseAndAnUnfinishedUndoAreProblems) {
  TempDir dir;
  const sample::SampleResult written = sample::WriteSampleInstallation(Posix(), dir.Path() + "bbs", sample::SampleOptions{});
  ASSERT_EQ(written.Status, sample::SampleStatus::kWritten) << written.Message;
  const std::string root = written.Paths.Root;
  {
    // The block ends the life of cwd and quiet, so the checks below run from the former working
    // directory and with output no longer captured. They find the sample through check.Directory.
    TempInstallation cwd;
    ASSERT_EQ(::chdir(root.c_str()), 0);
    CaptureOutput quiet;
    const char* argv[] = {"tarpon-update"};
    ASSERT_EQ(RunUpdater(Posix(), BuildUpgradeChain(RealConversions()), 1, argv, testing::TestConsole()), 0) << quiet.Text();
  }
  CheckOptions check;
  check.Directory = root;
  check.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  // Intact undo data is no problem, so the problems found below come from what the test does to
  // the undo directory.
  EXPECT_EQ(CheckInstallation(Posix(), check).ExitCode, kCheckClean);

  const std::string undo = root + "tarpon-update.undo/";
  // The whole file is kept so that it can be put back before the second case; otherwise the cut
  // file would still be there beside the unfinished undo.
  const std::string run = ReadFileBytes(undo + "run");
  WriteFileBytes(undo + "run", run.substr(0, run.size() / 2));
  CheckReport report = CheckInstallation(Posix(), check);
  EXPECT_TRUE(HasProblem(report, "undo", "tarpon-update --undo would refuse the undo data of the last run "
                                         "(\"The undo data is incomplete\"): its run file is cut short"))
      << ProblemList(report);

  WriteFileBytes(undo + "run", run);
  WriteFileBytes(undo + "undoing", "");
  report = CheckInstallation(Posix(), check);
  EXPECT_TRUE(HasProblem(report, "undo", "a run would refuse (\"An undo is unfinished: run tarpon-update --undo\")"))
      << ProblemList(report);
}

// Free space and derivation time are replaced by constants, so the figures built on them do not
// vary with the machine: 1,000,000 ns shows as "1.0 ms each" in the text. EXPECT is used because a
// failing ASSERT returns without a value, which a function returning a report cannot do.
CheckReport CheckSample(const std::string& dir, const sample::SampleOptions& options) {
  const sample::SampleResult written = sample::WriteSampleInstallation(Posix(), dir, options);
  EXPECT_EQ(written.Status, sample::SampleStatus::kWritten) << written.Message;
  CheckOptions check;
  check.Directory = written.Paths.Root;
  check.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  check.DerivationNanoseconds = [] { return int64_t{1'000'000}; };
  return CheckInstallation(Posix(), check);
}

// The operator reads what each step converts and which files, in words; files a step writes
// are to be written, never counted as present.
TEST(SampleCheckTest, TextReportSpeaksInWords) {
  TempDir dir;
  const CheckReport report = CheckSample(dir.Path() + "bbs", sample::SampleOptions{});
  // The figures below follow from the default options of the sample: 15 records of 121 bytes make
  // 1815, 15 of 8 make 120 and 12 of 1536 make 18432. Parts that end in ", " leave open what
  // follows them.
  const std::string text = ReportText(report);
  for (const std::string& part : {
           std::string("\nStep 1: 1.10 A11 -> 1.12 A3\n  last-read pointers\n"),
           std::string("\n  group files\n"),
           std::string("\n  file list indexes\n"),
           std::string("\n  password upgrade\n"),
           std::string("\n  theme migration\n"),
           std::string("\n  system configuration in its 8192-byte layout\n"),
           std::string("    update the last-read file of each message base (.jlr, in the base's directory): 3 files, "),
           std::string("    read   the file list of each file area (.dir, in the data directory): 3 files, 1815 bytes, "
                       "15 records of 121\n"),
           std::string("    write  the file list index of each file area (.dfx, in the data directory): 3 files to be "
                       "written, 120 bytes, 15 records of 8\n"),
           "    write  " + report.DataPath + "users.new: to be written, 18432 bytes, 12 records of 1536\n",
           "    write  the directory of each theme in " + report.RootPath + "themes/: 2 directories to be written, ",
           std::string("    read   the text, menu and script directories of each theme: 6 directories, "),
           "\nDuration\n  a run should take less than a second\n  12 legacy passwords to derive a key for, 1.0 ms each "
           "with the " + report.Estimate.Engine + " engine as measured on this machine, on 1 worker (twice that when "
           "it is busy)\n",
           std::string("\n  about 32 syncs of files and directories, at 0.02 to 10 ms each\n"),
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
  }
  // The search minds case: the word "update" in a file line passes, while a conversion name such
  // as UpdateUserPasswords does not. "several themes" belongs to the note on shared directories,
  // which the default sample must not get.
  for (const char* internal : {"present", "Update", "Path + ", "FileName", "several themes", "Notes"}) {
    EXPECT_EQ(text.find(internal), std::string::npos) << internal << "\n" << text;
  }
}

// Scripts keep the stable identifiers and gain the words.
TEST(SampleCheckTest, JsonKeepsIdentifiersAndGainsTitles) {
  TempDir dir;
  const std::string json = ReportJson(CheckSample(dir.Path() + "bbs", sample::SampleOptions{}));
  // The JSON is searched as text, so the order of keys and the lack of spaces matter. The raw
  // strings need the delimiter J because the text itself contains )" after "data directory", which
  // would end a plain raw string. The adjacent pieces join into one part.
  for (const char* part : {
           R"J("name":"UpdateLastReadPointers","title":"last-read pointers")J",
           R"J("name":"UpdateUserPasswords","title":"password upgrade")J",
           R"J("name":"the file list index of each file area (.dfx, in the data directory)","access":"write",)J"
           R"J("files":3,"present":0,"bytes":120,"recordSize":8,"records":15,"trailingBytes":0,"predicted":true,)J"
           R"J("directories":false,"toBeWritten":3})J",
           R"J("estimate":{"legacyPasswords":12,"nanosecondsPerDerivation":1000000,"bytesToWrite":)J",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << "missing: " << part << "\n" << json;
  }
}

// Only the sample made to share a directory between two themes gets the note on it.
TEST(SampleCheckTest, SharedThemeDirectoryIsNotedOnlyWhenAskedFor) {
  TempDir dir;
  sample::SampleOptions options;
  options.SharedThemeDirs = true;
  const CheckReport report = CheckSample(dir.Path() + "bbs", options);
  // A note does not count as a problem: the report stays clean though it holds one.
  EXPECT_EQ(report.ExitCode, kCheckClean) << ProblemList(report);
  ASSERT_EQ(report.Notes.size(), 1u);
  EXPECT_NE(report.Notes[0].find("scripts/default/ is the old directory of several themes"), std::string::npos)
      << report.Notes[0];
}

}  // namespace
}  // namespace tarpon::testing
#endif
