// Whole runs of the updater on sample installations: the output of a full run, a second run,
// runs interrupted by each handled failure and then repaired, and the built programs.
#include <cerrno>
#include <cstdio>
#include <regex>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "convert/scan_settings.h"
#include "tests/chain/chain_fixture.h"

namespace tarpon::chain {
namespace {

using testing::Here;

namespace fs = std::filesystem;

// Drives complete upgrades at two levels. The fixture tests call the conversion chain in-process
// through Run, which lets them put a faulty platform or a changed conversion table underneath it,
// while the program tests start the built binaries through a shell. Recovery is judged against a
// snapshot of an uninterrupted run: the sample is wiped and rebuilt, a run is made to fail, and a
// normal run must then reach the same tree. The text of a run is read from output_ before the next
// run, and the table below is the exact text of a full run, with {ROOT} in place of the sample's
// directory.
const char* const kFullRunOutput[] = {
    "",
    "Tarpon BBS Data File Updater v1.12 A48",
    "Converts the data files of an installation to the current revision",
    "",
    "Current data file version.....: v1.10 A11",
    "Latest data file revision is..: v1.12 A47",
    "",
    "Updating Lastread pointers: 1.10 -> 1.12 : DONE",
    "Updating group data       : 1.10 -> 1.12 : DONE",
    "Creating filebase list indexes           : DONE",
    "Updating Theme definitions: 1.10 -> 1.12 : DONE",
    "Updating Msg/File scan settings to 1.12 : OK",
    "- Updating Base configuration to 1.12 : Success",
    "Updating User records to 1.12 : Success",
    "Updating File Base records to 1.12 : Success",
    "Updating Message Base records to 1.12 : Success",
    "Updating Server records to 1.12 : Success",
    "Updating Event records to 1.12 : Success",
    "Updating User records to 1.12 : Success",
    "Updating Base configuration to 1.12 : Success",
    "- Converting theme data ({ROOT}/:{ROOT}/data/)",
    "",
    "    - Converting: Default",
    "       - Copy theme files (may take a few minutes)",
    "       - Updating theme prompts",
    "    - Converting: Blue",
    "       - Copy theme files (may take a few minutes)",
    "       - Updating theme prompts",
    "    - Converting: Matrix",
    "       - Copy theme files (may take a few minutes)",
    "       - Updating theme prompts",
    "   - Updating/removing old theme data",
    // The second theme shares the first theme's scripts directory, removed already.
    "Unable to remove: {ROOT}/scripts/default/",
    "You may have subdirectories that need to be manually moved",
    "   (removed already with an earlier theme that shares it: nothing is left to move)",
    "",
    "Updating Base configuration to 1.12 : Success",
    "- Updating Base configuration to 1.12 : Done",
    "- Updating group data                 : Done",
    "Updating Base configuration to 1.12 : Success",
    "",
    "Complete!",
    "",
    "NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform",
    "      additional steps depending on the version you are upgrading from.",
    "Undo data: 0.5 MB in tarpon-update.undo/, with the old files (plain-text passwords included): "
    "tarpon-update --forget-undo removes it",
};

TEST_F(ChainTest, FullRunPrintsTheExpectedTextLineByLine) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  std::vector<std::string> lines = Lines(OutputWithRoot());
  // This must stop the test on a mismatch: the loop below indexes the expected table by the number
  // of actual lines, so extra output would read past the table's end.
  ASSERT_EQ(lines.size(), std::size(kFullRunOutput)) << OutputWithRoot();
  // The undo data's size depends on the file system's blocks.
  lines.back() = std::regex_replace(lines.back(), std::regex("^Undo data: [0-9.]+ MB"), "Undo data: 0.5 MB");
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kFullRunOutput[i]) << "line " << i + 1;
  // Checked on the raw text, so the result does not depend on how Lines treats the end of the last
  // line.
  EXPECT_EQ(output_.back(), '\n');
}

TEST_F(ChainTest, SecondRunFindsNothingToDoAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  // Both snapshots of this test are taken with the same argument, so they compare like with like.
  const Snapshot after = Take(false);
  EXPECT_EQ(Run(), 0);
  // The whole text is compared, so one extra line, such as a step's progress or the undo data
  // note, fails the test. It also relies on output_ holding the second run's text alone.
  EXPECT_EQ(Lines(output_), (std::vector<std::string>{
                                "", "Tarpon BBS Data File Updater v1.12 A48",
                                "Converts the data files of an installation to the current revision", "",
                                "Current data file version.....: v1.12 A47",
                                "Latest data file revision is..: v1.12 A47", "",
                                "No actions to take, your data files are up to date"}));
  EXPECT_TRUE(Take(false) == after);
}

// One handled failure of the chain: how it is provoked for the first run, where that run
// stops, and how the installation is repaired before the second.
struct Interruption {
  const char* Name;
  // Called just before the first run. It may move files at once, arm a fault in the platform, or
  // replace an entry of the conversion table so that the damage happens in the middle of the
  // chain.
  std::function<void(testing::FaultPlatform&, Conversions&)> Provoke;
  int ExitCode;
  // The exact version string left on disk by the first run, which is that of the last step that
  // was kept.
  const char* StoppedAt;
  // Stored without its final line end, because the test appends one when it searches. The match
  // therefore has to reach the end of an output line.
  std::string Message;
  // Undoes what Provoke did to the files. It is empty when the fault lived only in the platform,
  // which is gone by then.
  std::function<void()> Repair;
};

// This overload of rename throws when it fails, so a file that is not where a case expects it
// cannot go unnoticed.
void Move(const std::string& from, const std::string& to) { fs::rename(from, to); }

// Drops the last character without looking at it, so the argument must not be empty and should end
// in a line end.
std::string WithoutLineEnd(std::string line) {
  line.pop_back();
  return line;
}

TEST_F(ChainTest, InterruptedAndRepairedRunsEndLikeAnUninterruptedOne) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  // Taken once and used for every case, which works only because each rebuild produces the same
  // sample.
  const Snapshot uninterrupted = Take();
  // Named locals because the lambdas in the table capture them by reference and run later, in the
  // loop.
  const std::string root = Root(), data = Data();

  // The cases stop at 1.12 A19, A37 and A40, so the second runs resume from different depths of
  // the chain.
  const Interruption cases[] = {
      {"prompts.dat missing",
       [&](testing::FaultPlatform&, Conversions&) { Move(data + "prompts.dat", root + "prompts.keep"); },
       1, "1.12 A40", "Copy prompts.dat as detailed in upgrade instructions",
       [&] { Move(root + "prompts.keep", data + "prompts.dat"); }},
      {"fbases.dat missing at the scan step",
       [&](testing::FaultPlatform& platform, Conversions& c) {
         // The file disappears only when this step starts, so the earlier steps still find it. The
         // step runs after Provoke has returned, hence the stored address of the platform, which
         // must stay alive until Run ends.
         c[Conversion::ScanSettings] = [&, system = &platform] {
           Move(data + "fbases.dat", root + "fbases.keep");
           Files files(*system);
           return UpdateScanSettings(Here(files));
         };
       },
       1, "1.12 A19", "An error occured during conversion.",
       [&] { Move(root + "fbases.keep", data + "fbases.dat"); }},
      {"users.new cannot be created",
       [](testing::FaultPlatform& platform, Conversions&) { platform.FailOpen("users.new", EACCES); },
       1, "1.12 A37",
       "Updating User records to 1.12 : UNABLE TO CREATE USERS.NEW\n" +
           WithoutLineEnd(testing::ReasonLine(data + "users.new", EACCES)),
       [] {}},
      {"a scan file cannot be written",
       [](testing::FaultPlatform& platform, Conversions&) { platform.FailWritesAfter("sysop.newscn", 0); },
       1, "1.12 A19",
       "Updating Msg/File scan settings to 1.12 : UNABLE TO WRITE SYSOP.NEWSCN\n" +
           testing::ReasonLine(root + "msgs/sysop/sysop.newscn", ENOSPC) +
       "An error occured during conversion.\n"
       "You may need to delete *.scn in the DATA directory\n"
       "and MSGS directory\n\n"
       "Stopped at data file version 1.12 A19: see the messages above",
       [] {}},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.Name);
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    // A fresh table for each case, so a step replaced by one case does not carry over to the next.
    Conversions conversions = RealConversions();
    {
      // The block ends the faulty platform before the repair. A replaced step may still hold its
      // address, so this conversion table must not be used after the block; the second run uses
      // the default one.
      testing::FaultPlatform faulty(testing::Posix());
      faulty.SetNow(FixedNow());
      c.Provoke(faulty, conversions);
      EXPECT_EQ(Run(faulty, conversions), c.ExitCode) << output_;
    }
    // Has to be read before the second run, which moves the version on to 1.12 A47.
    EXPECT_EQ(DataVersionOnDisk(), c.StoppedAt);
    EXPECT_NE(output_.find(c.Message + "\n"), std::string::npos) << output_;
    c.Repair();
    EXPECT_EQ(Run(), 0) << output_;
    EXPECT_EQ(DataVersionOnDisk(), "1.12 A47");
    const Snapshot repaired = Take();
    // Gives the verdict without ending the test, so the two loops below can name the files
    // concerned. The first finds extra and differing files, the second missing ones.
    EXPECT_TRUE(repaired == uninterrupted);
    for (const auto& [path, bytes] : repaired) {
      auto it = uninterrupted.find(path);
      if (it == uninterrupted.end()) {
        ADD_FAILURE() << "only after the interrupted run: " << path;
      } else if (it->second != bytes) {
        ADD_FAILURE() << "differs after the interrupted run: " << path;
      }
    }
    for (const auto& [path, bytes] : uninterrupted) {
      if (repaired.count(path) == 0) ADD_FAILURE() << "missing after the interrupted run: " << path;
    }
  }
}

// Fails the write of the journal's committed mark of the step that starts at a version.
class CommitRefused : public ForwardingPlatform {
 public:
  explicit CommitRefused(Platform& base) : ForwardingPlatform(base) {}
  int64_t Write(int fd, const void* buffer, size_t count) override {
    // The counter moves only for writes that begin with the mark, because && skips the increment
    // otherwise. Marks one and two pass, the third returns -EIO without reaching the base
    // platform, and a fourth would pass again. The mark is recognised only at the start of a
    // buffer, so the journal must begin a write with it.
    if (std::string_view(static_cast<const char*>(buffer), count).starts_with("committed ") && ++commits_ == 3) {
      return -EIO;
    }
    return base_.Write(fd, buffer, count);
  }

 private:
  // Never reset, so one object serves one run.
  int commits_ = 0;
};

TEST_F(ChainTest, ACommitThatCannotBeWrittenUndoesTheStepAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Build());
  ASSERT_EQ(Run(), 0);
  const Snapshot uninterrupted = Take();
  Wipe();
  ASSERT_NO_FATAL_FAILURE(Build());
  {
    CommitRefused refused(platform_);
    EXPECT_EQ(Run(refused), 1);
  }
  // The third step (scan settings) ran whole, then its commit failed: it was undone.
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A19");
  // The step's own OK comes directly before the journal's error, which shows that the conversion
  // had finished and only its commit failed.
  EXPECT_NE(output_.find("Updating Msg/File scan settings to 1.12 : OK\nUNABLE TO WRITE TARPON-UPDATE.JOURNAL\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("Stopped at data file version 1.12 A19: see the messages above\n"), std::string::npos);
  EXPECT_EQ(Run(), 0);
  // The undone step is run again by the second run and must leave no trace of the first attempt.
  EXPECT_EQ(Take(), uninterrupted);
}

TEST(ChainProgramsTest, SampleToolAndUpdaterUpgradeAnInstallation) {
  testing::TempDir dir;
  const std::string bin = BinaryDir();
  std::string out;
  ASSERT_EQ(Shell(bin + "/tools/tarpon-sample " + dir.Path() + "bbs --seed 3 --users 5 --themes 2", &out), 0)
      << out;
  // Emptied before each command so that the searches below see only that command's text.
  out.clear();
  // The updater is given no directory, so it has to be started from inside the installation.
  EXPECT_EQ(Shell("cd " + dir.Path() + "bbs && " + bin + "/tarpon-update", &out), 0);
  EXPECT_NE(out.find("\nComplete!\n"), std::string::npos) << out;
  // Every theme of the default sample has old directories of its own: nothing stays behind.
  EXPECT_EQ(out.find("Unable to remove"), std::string::npos) << out;
  EXPECT_FALSE(testing::FileExists(dir.Path() + "bbs/scripts/default"));
  EXPECT_EQ(testing::FileSize(dir.Path() + "bbs/tarpon.dat"), 8192);
  out.clear();
  EXPECT_EQ(Shell("cd " + dir.Path() + "bbs && " + bin + "/tarpon-update", &out), 0);
  EXPECT_NE(out.find("No actions to take, your data files are up to date\n"), std::string::npos) << out;
}

// The demo's commands: a sample, its check, and the update, with the default options and with
// the directory two themes share on purpose.
TEST(ChainProgramsTest, DemoRunsCleanlyUnlessThemesShareADirectory) {
  const std::string bin = BinaryDir();
  const struct {
    const char* Options;
    size_t UnableToRemove;  // "Unable to remove" lines of the update
  } cases[] = {{"", 0}, {" --shared-theme-dirs", 1}};
  // Each case gets its own directory, since the sample tool refuses one that already holds an
  // installation.
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string bbs = dir.Path() + "demo";
    std::string out;
    ASSERT_EQ(Shell(bin + "/tools/tarpon-sample " + bbs + " --seed 1 --users 12 --message-bases 3 --file-areas 3 "
                    "--files-per-area 5 --themes 2" + c.Options, &out), 0) << out;
    EXPECT_EQ(out, "Wrote a 1.10 A11 installation to " + bbs +
                       "/: 12 users, 3 message bases, 3 file areas of 5 files, 2 themes\n");
    out.clear();
    EXPECT_EQ(Shell(bin + "/tarpon-check " + bbs, &out), 0) << out;
    EXPECT_NE(out.find("no problems found: a run would complete cleanly"), std::string::npos) << out;
    // Compares two truth values: the check must mention shared directories exactly when the update
    // is expected to fail to remove one.
    EXPECT_EQ(out.find("several themes") != std::string::npos, c.UnableToRemove != 0) << out;
    out.clear();
    EXPECT_EQ(Shell("cd " + bbs + " && " + bin + "/tarpon-update", &out), 0) << out;
    size_t found = 0;
    // Stepping one past each match keeps find from returning the same one again. With one matching
    // line the count becomes 1, the next search gives npos, and the loop ends before npos is
    // incremented.
    for (size_t at = 0; (at = out.find("Unable to remove: ", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(found, c.UnableToRemove) << c.Options << "\n" << out;
    if (c.UnableToRemove != 0) {
      EXPECT_NE(out.find("Unable to remove: " + bbs + "/scripts/default/\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\nComplete!\n"), std::string::npos) << out;
  }
}

TEST(ChainProgramsTest, SampleToolRefusesADirectoryTooLongForThePathFields) {
  testing::TempDir dir;
  // The 80 added characters alone make the path too long, wherever the temporary directory lies.
  const std::string longDir = dir.Path() + std::string(80, 'x');
  std::string out;
  // Joins the error stream to the captured text, so the message is found whichever stream it goes
  // to.
  EXPECT_EQ(Shell(BinaryDir() + "/tools/tarpon-sample " + longDir + " 2>&1", &out), 2);
  EXPECT_NE(out.find("too long"), std::string::npos) << out;
  EXPECT_FALSE(testing::FileExists(longDir));
}

TEST(ChainProgramsTest, SampleToolRefusesAnExistingInstallation) {
  testing::TempDir dir;
  // Four bytes are enough: the refusal depends on the file being there, not on its being a valid
  // configuration. The same bytes afterwards show that it was not overwritten.
  testing::WriteFileBytes(dir.Path() + "tarpon.dat", "keep");
  std::string out;
  EXPECT_EQ(Shell(BinaryDir() + "/tools/tarpon-sample " + dir.Path() + " 2>&1", &out), 2);
  EXPECT_EQ(testing::ReadFileBytes(dir.Path() + "tarpon.dat"), "keep");
}

}  // namespace
}  // namespace tarpon::chain
