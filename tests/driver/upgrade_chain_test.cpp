/*
 * Runs the updater's chain of steps from its command line to its exit code, on a temporary
 * installation, with recorders in place of the real conversions. A test writes a tarpon.dat at
 * some version, lets RunUpdater work through a chain built from the recorder, and then compares
 * the calls, the printed text, the exit code and the version left on disk. The recorder is told
 * beforehand which conversions fail or end the program, and its lists grow from run to run until a
 * test clears them. Wrapping platforms fake a terminal, a foreign owner or a failing path lookup.
 * The last two tests look at the chain built from the real conversions without running it.
 */
#include "driver/upgrade_chain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console.h"
#include "journal/own_files.h"
#include "platform/platform.h"
#include "support/record.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;

// The header in tarpon.dat of the current directory, as the run holds it while no step has
// stamped since its last conversion.
RecConfigHeader StoredHeader() {
  RecConfigHeader header;
  const std::string bytes = ReadFileBytes(kConfigFileName);
  // The smaller of the two sizes bounds the copy, so a tarpon.dat shorter than the header is not
  // read past its end.
  std::memcpy(header.Raw.data(), bytes.data(), std::min(bytes.size(), header.Raw.size()));
  return header;
}

// Stand-in conversions that record their calls, print their names and return a chosen result.
class Recorder {
 public:
  // Entries have the form "NAME@VERSION". The version is read from disk at the moment of the call,
  // so the list also shows which stamps had been written by then.
  std::vector<std::string> calls;
  std::map<std::string, bool> results;  // missing: true
  // The presence of a name counts, not its value: an entry of 0 ends the program too, while a
  // missing name lets the run go on.
  std::map<std::string, int> endProgram;
  std::vector<unsigned> jobs;  // the password workers each call was handed
  std::vector<std::string> events;  // "announce NAME" and "run NAME", in order

  // Every conversion, recorded under its identifier, with its announcement.
  Conversions Make() {
    // The functions built here hold a pointer to this recorder, so it must outlive the conversions
    // and any chain made from them. The name is captured by copy because the local one ends with
    // its turn of the loop.
    Conversions c;
    for (Conversion id : kConversions) {
      const std::string name = ConversionName(id);
      c[id] = Bool(name).Announcing([this, name](const RunContext&) { events.push_back("announce " + name); });
    }
    return c;
  }

 private:
  // The call is recorded before its result is chosen, so a conversion told to fail still appears
  // in the lists.
  ConversionResult Call(const std::string& name, const RunContext& run) {
    events.push_back("run " + name);
    calls.push_back(name + "@" + StoredHeader().DataVersion());
    jobs.push_back(run.PasswordJobs());
    ConversionResult result;
    // EndCode is set independently of Ok: a conversion can succeed and still end the program.
    if (auto it = endProgram.find(name); it != endProgram.end()) result.EndCode = it->second;
    auto it = results.find(name);
    result.Ok = it == results.end() || it->second;
    return result;
  }
  ConversionFn Bool(const std::string& name) {
    return [this, name](const RunContext& run) { return Call(name, run); };
  }
};

// Holds one temporary installation and one recorder for each test. Tests that run the program
// several times in a loop must clear the recorder's lists themselves, since a run only appends to
// them.
class DriverTest : public ::testing::Test {
 protected:
  // Writes tarpon.dat at the given version and runs the program with the given parameter.
  int Run(const std::string& version, const char* parameter = nullptr) {
    // The test header is shared state: the version is set in it first, and WriteConfig then puts
    // it on disk. The prompts.dat written afterwards lets a run get past step five, which
    // otherwise ends with code 1.
    testing::TestHeader().SetDataVersion(version);
    install_.WriteConfig();
    WriteFileBytes(install_.DataFile("prompts.dat"), "prompts");
    return RunAgain(parameter);
  }
  int RunAgain(const char* parameter = nullptr) { return RunAgain(testing::Posix(), parameter); }
  // The same with every call of the run, and of its console, through platform.
  int RunAgain(Platform& platform, const char* parameter = nullptr) {
    // Without a parameter the second element is null, and the count of 1 passed below keeps it out
    // of the arguments.
    const char* argv[] = {"tarpon-update", parameter};
    CaptureOutput capture(platform);
    int code = RunUpdater(platform, BuildUpgradeChain(recorder_.Make()), parameter ? 2 : 1, argv, testing::TestConsole());
    output_ = capture.Text();
    // The line about the undo data the run kept comes last; the expectations below leave it out.
    undoLine_.clear();
    // The search text starts with the newline that ends the line before. Cutting at the position
    // plus one therefore leaves that newline in output_ and starts undoLine_ at the word "Undo".
    const size_t at = output_.rfind("\nUndo data: ");
    if (at != std::string::npos) {
      undoLine_ = output_.substr(at + 1);
      output_.erase(at + 1);
    }
    return code;
  }
  // The version is stored as a length byte followed by its characters: a byte of 8 and then "1.12
  // A47". The file must hold at least the length byte, or substr throws.
  std::string StoredVersion() const {
    std::string bytes = ReadFileBytes(install_.Root() + "tarpon.dat");
    // The cast keeps a length of 128 or more from turning negative where char is signed, which
    // would make substr take the rest of the file.
    return bytes.substr(1, static_cast<unsigned char>(bytes[0]));
  }

  TempInstallation install_;
  Recorder recorder_;
  std::string undoLine_;
  std::string output_;
};

// This is a character array, so adding a literal to it needs std::string(kHead) first. Where
// Versions() comes next, its string already makes the addition work.
const char kHead[] =
    "\n"
    "Tarpon BBS Data File Updater v1.12 A48\n"
    "Converts the data files of an installation to the current revision\n"
    "\n";
const char kClosing[] =
    "\n"
    "Complete!\n"
    "\n"
    "NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform\n"
    "      additional steps depending on the version you are upgrading from.\n";

// The closing block of a run that ended short of the latest revision.
std::string Stopped(const std::string& version) {
  // The version is the one still stored when the run stopped, so a step that failed without
  // stamping is reported with its own starting version.
  return "\nStopped at data file version " + version +
         ": see the messages above\n\n"
         "NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform\n"
         "      additional steps depending on the version you are upgrading from.\n";
}

std::string Versions(const std::string& stored) {
  return "Current data file version.....: v" + stored + "\nLatest data file revision is..: v1.12 A47\n\n";
}

TEST_F(DriverTest, FullChainFromOldestVersionRunsEveryStepInOrder) {
  EXPECT_EQ(Run("1.10 A11"), 0);
  // The conversions of one step share a version, and the next step sees the version stamped in
  // between: three calls at 1.10 A11, then one at 1.12 A3, one at 1.12 A19, six at 1.12 A37, and
  // so on to the stamp of 1.12 A47.
  const std::vector<std::string> expected = {
      "UpdateLastReadPointers@1.10 A11", "UpdateGroupDataA11@1.10 A11",    "CreateFileListIndexes@1.10 A11",
      "ConvertThemeDefinitions@1.12 A3", "UpdateScanSettings@1.12 A19",    "UpdateConfigA37@1.12 A37",
      "UpdateUserRecords@1.12 A37",      "UpdateFileBaseRecords@1.12 A37", "UpdateMessageBaseRecords@1.12 A37",
      "UpdateServerRecords@1.12 A37",    "UpdateEventRecords@1.12 A37",    "UpdateUserPasswords@1.12 A39",
      "UpdateConfigA39@1.12 A39",        "MigrateThemes@1.12 A40",         "UpdateConfigAndGroupsA44@1.12 A44",
      "UpdateConfigA46@1.12 A46"};
  EXPECT_EQ(recorder_.calls, expected);
  EXPECT_EQ(StoredVersion(), "1.12 A47");
  EXPECT_EQ(output_, kHead + Versions("1.10 A11") + kClosing);
  // The size differs from run to run, so a pattern is used. regex_match must cover the whole text,
  // which is why the pattern ends with the newline.
  EXPECT_TRUE(std::regex_match(undoLine_, std::regex("Undo data: [0-9.]+ MB in tarpon-update\\.undo/, with the old files "
                                                     "\\(plain-text passwords included\\): tarpon-update "
                                                     "--forget-undo removes it\n")))
      << undoLine_;
}

// A step announces what all of its conversions change before the first one runs, so that the
// journal saves the step's files with one sync rather than one per conversion.
TEST_F(DriverTest, EveryConversionOfAStepIsAnnouncedBeforeTheFirstRuns) {
  EXPECT_EQ(Run("1.10 A11"), 0);
  // This stops the test before the range below could reach past the end of a shorter list.
  ASSERT_GE(recorder_.events.size(), 8u);
  // Eight events cover the first two steps: three announcements and three runs, then one of each.
  // The second step's announcement must come after the first step's work, not at the start of the
  // run.
  const std::vector<std::string> first(recorder_.events.begin(), recorder_.events.begin() + 8);
  const std::vector<std::string> expected = {
      "announce UpdateLastReadPointers", "announce UpdateGroupDataA11", "announce CreateFileListIndexes",
      "run UpdateLastReadPointers",      "run UpdateGroupDataA11",      "run CreateFileListIndexes",
      "announce ConvertThemeDefinitions", "run ConvertThemeDefinitions"};
  EXPECT_EQ(first, expected);
}

TEST_F(DriverTest, StampKeepsBytesBeyondTheNewLength) {
  recorder_.results["UpdateConfigAndGroupsA44"] = true;
  recorder_.results["ConvertThemeDefinitions"] = true;
  // The first step has stamped 1.12 A3 by the time this conversion ends the program. Its code of 0
  // is not passed on: the run returns 1, because it did not reach the latest revision.
  recorder_.endProgram["ConvertThemeDefinitions"] = 0;  // stop right after the first stamp
  EXPECT_EQ(Run("1.10 A11"), 1) << "an end short of the latest revision is no success";
  std::string bytes = ReadFileBytes(install_.Root() + "tarpon.dat");
  // The old version has eight characters and the new one, 1.12 A3, has seven. The stamp writes a
  // length of 7 and those seven characters, so the last 1 of A11 stays behind them. The literal is
  // split because the hex escape would otherwise take in the digit that follows it.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\x07" "1.12 A31", 9));
  // The size is checked too, so a stamp that cut the file off after the version would fail here.
  EXPECT_EQ(bytes.size(), 5282u);
}

struct StartCase {
  const char* stored;
  const char* firstCall;  // nullptr: no step runs
  const char* finalVersion;
};

// Each case enters the chain at a different stored version and must run on to the end from there.
// Both 1.12 A40 and 1.12 A43 start with MigrateThemes, so one step can accept more than one
// version.
TEST_F(DriverTest, EveryGuardStartsItsStep) {
  const StartCase cases[] = {
      {"1.12 A3", "ConvertThemeDefinitions@1.12 A3", "1.12 A47"},
      {"1.12 A19", "UpdateScanSettings@1.12 A19", "1.12 A47"},
      {"1.12 A37", "UpdateConfigA37@1.12 A37", "1.12 A47"},
      {"1.12 A39", "UpdateUserPasswords@1.12 A39", "1.12 A47"},
      {"1.12 A40", "MigrateThemes@1.12 A40", "1.12 A47"},
      {"1.12 A43", "MigrateThemes@1.12 A43", "1.12 A47"},
      {"1.12 A44", "UpdateConfigAndGroupsA44@1.12 A44", "1.12 A47"},
      {"1.12 A46", "UpdateConfigA46@1.12 A46", "1.12 A47"},
  };
  for (const auto& c : cases) {
    recorder_.calls.clear();
    EXPECT_EQ(Run(c.stored), 0) << c.stored;
    ASSERT_FALSE(recorder_.calls.empty()) << c.stored;
    EXPECT_EQ(recorder_.calls.front(), c.firstCall);
    EXPECT_EQ(StoredVersion(), c.finalVersion) << c.stored;
    EXPECT_EQ(output_, kHead + Versions(c.stored) + kClosing) << c.stored;
  }
}

// A version is matched exactly, not by range or regardless of case: 1.12 A45 is refused although
// A44 and A46 are both starting points, and so is 1.12 a40. The empty version is a length byte of
// 0.
TEST_F(DriverTest, AVersionOnNoStepIsRefusedAndNothingChanges) {
  for (const char* stored : {"1.12 A45", "1.09", "", "1.12 a40"}) {
    recorder_.calls.clear();
    EXPECT_EQ(Run(stored), 1) << stored;
    EXPECT_TRUE(recorder_.calls.empty()) << stored;
    EXPECT_EQ(StoredVersion(), stored);
    EXPECT_EQ(output_, kHead + Versions(stored) + "Data file version " + stored +
                           " is not one this program converts from; nothing was changed\n");
  }
}

// A platform whose standard output is a terminal or not.
class StandardOutput : public ForwardingPlatform {
 public:
  StandardOutput(Platform& base, bool terminal) : ForwardingPlatform(base), terminal_(terminal) {}
  // Standard error is reported as no terminal in both settings, so the outcome depends on standard
  // output alone.
  bool IsTerminal(int fd) override { return fd == STDOUT_FILENO && terminal_; }

 private:
  bool terminal_;
};

// A run that refuses to start says why on standard output, as ever, and, when that is no
// terminal (tarpon-update > log), once more on standard error with the program's name.
TEST_F(DriverTest, AStartUpRefusalAlsoGoesToStandardErrorWhenStandardOutputIsNoTerminal) {
  struct Case {
    const char* name;
    // Runs after tarpon.dat has been written, so a case can delete that file or add something
    // beside it.
    std::function<void()> prepare;
    const char* line;
  };
  const Case cases[] = {
      {"no tarpon.dat", [&] { ASSERT_EQ(::unlink((install_.Root() + "tarpon.dat").c_str()), 0); },
       "Error opening TARPON.DAT run this in root Tarpon directory"},
      {"a version on no step", [] {}, "Data file version 1.12 A45 is not one this program converts from; nothing was changed"},
      {"an unfinished undo",
       [&] {
         ASSERT_EQ(::mkdir((install_.Root() + kUndoDirName).c_str(), 0700), 0);
         WriteFileBytes(install_.Root() + kUndoDirName + "/undoing", "");
       },
       "An undo is unfinished: run tarpon-update --undo"},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      // The stored version is on no step in all three cases. The first and third must still end
      // with their own message, which shows that those checks come before the one on the version.
      testing::TestHeader().SetDataVersion("1.12 A45");
      install_.WriteConfig();
      c.prepare();
      StandardOutput standardOutput(testing::Posix(), terminal);
      CaptureOutput capture(standardOutput);
      const char* argv[] = {"tarpon-update"};
      EXPECT_EQ(RunUpdater(standardOutput, BuildUpgradeChain(recorder_.Make()), 1, argv, testing::TestConsole()), 1) << c.name;
      const std::string& out = capture.Text();
      // Takes as many characters from the end as the line has, plus one for its newline, so the
      // heading and the version lines before it do not matter.
      EXPECT_EQ(out.substr(out.size() - std::strlen(c.line) - 1), c.line + std::string("\n")) << c.name << out;
      EXPECT_EQ(capture.Errors(), terminal ? "" : "tarpon-update: " + std::string(c.line) + "\n") << c.name;
      // Each case runs twice. Without this removal the mkdir of the unfinished undo would find its
      // directory already there in the second round.
      std::filesystem::remove_all(install_.Root() + kUndoDirName);
    }
  }
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(DriverTest, UpToDatePrintsOnlyTheUpToDateLine) {
  // The password parameter has no effect at the latest revision: the run succeeds without calling
  // the conversion.
  EXPECT_EQ(Run("1.12 A47", "password"), 0);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(output_, kHead + Versions("1.12 A47") + "No actions to take, your data files are up to date\n");
}

TEST_F(DriverTest, FailedScanSettingsPrintsTheErrorLinesAndStops) {
  recorder_.results["UpdateScanSettings"] = false;
  // The step has a single conversion. Its failure leaves the stamp at 1.12 A19, so a later run
  // starts with the same step again.
  EXPECT_EQ(Run("1.12 A19"), 1);
  EXPECT_EQ(recorder_.calls, std::vector<std::string>{"UpdateScanSettings@1.12 A19"});
  EXPECT_EQ(StoredVersion(), "1.12 A19");
  EXPECT_EQ(output_, kHead + Versions("1.12 A19") +
                         "An error occured during conversion.\n"
                         "You may need to delete *.scn in the DATA directory\n"
                         "and MSGS directory\n" +
                         Stopped("1.12 A19"));
}

// Each round makes one of the six conversions fail. With failing = 2 the calls are the first
// three, the third being the failed one, and neither the stamp nor the file swap that follow the
// conversions may happen.
TEST_F(DriverTest, StepFourStopsAtTheFirstFailureWithoutSwap) {
  const char* order[] = {"UpdateConfigA37",          "UpdateUserRecords",   "UpdateFileBaseRecords",
                         "UpdateMessageBaseRecords", "UpdateServerRecords", "UpdateEventRecords"};
  for (int failing = 0; failing < 6; ++failing) {
    recorder_.calls.clear();
    recorder_.results.clear();
    recorder_.results[order[failing]] = false;
    // Both files are written anew in each round, so a wrongful swap in one round cannot hide in
    // the next.
    WriteFileBytes(install_.DataFile("users.dat"), "old");
    WriteFileBytes(install_.DataFile("users.new"), "new");
    EXPECT_EQ(Run("1.12 A37"), 1);
    // The loop below indexes the calls up to failing, so a shorter list has to end the test here.
    ASSERT_EQ(recorder_.calls.size(), static_cast<size_t>(failing + 1));
    for (int i = 0; i <= failing; ++i) EXPECT_EQ(recorder_.calls[i], std::string(order[i]) + "@1.12 A37");
    EXPECT_EQ(StoredVersion(), "1.12 A37");
    EXPECT_EQ(ReadFileBytes(install_.DataFile("users.dat")), "old");
  }
}

TEST_F(DriverTest, StepFourSwapsTheFiveFiles) {
  for (const char* base : {"fbases", "mbases", "users", "event", "servers"}) {
    WriteFileBytes(install_.DataFile(std::string(base) + ".dat"), std::string("old ") + base);
    WriteFileBytes(install_.DataFile(std::string(base) + ".new"), std::string("new ") + base);
  }
  // Step five also moves users.new over users.dat. Its first conversion fails here, so the new
  // users.dat can only be the work of step four.
  recorder_.results["UpdateUserPasswords"] = false;  // stop after step 4
  EXPECT_EQ(Run("1.12 A37"), 1);
  EXPECT_EQ(StoredVersion(), "1.12 A39");
  for (const char* base : {"fbases", "mbases", "users", "event", "servers"}) {
    EXPECT_EQ(ReadFileBytes(install_.DataFile(std::string(base) + ".dat")), std::string("new ") + base);
    EXPECT_FALSE(FileExists(install_.DataFile(std::string(base) + ".new")));
  }
}

TEST_F(DriverTest, StepFiveMovesUsersOnlyWhenBothSucceed) {
  struct Case {
    bool passwords, config;
    size_t calls;
    const char* users;
    const char* version;
  };
  // A failed first conversion keeps the second from being called, which gives 1 call against 2.
  // When both succeed the third call is MigrateThemes, from the step after.
  const Case cases[] = {{false, true, 1, "old", "1.12 A39"},
                        {true, false, 2, "old", "1.12 A39"},
                        {true, true, 3, "new", "1.12 A40"}};
  for (const Case& c : cases) {
    recorder_.calls.clear();
    recorder_.results = {{"UpdateUserPasswords", c.passwords}, {"UpdateConfigA39", c.config}};
    // Ends the run as soon as step six begins, so the third case still shows the 1.12 A40 that
    // step five stamped and not a later version.
    recorder_.endProgram["MigrateThemes"] = 1;
    WriteFileBytes(install_.DataFile("users.dat"), "old");
    WriteFileBytes(install_.DataFile("users.new"), "new");
    Run("1.12 A39");
    EXPECT_EQ(recorder_.calls.size(), c.calls);
    EXPECT_EQ(ReadFileBytes(install_.DataFile("users.dat")), c.users);
    EXPECT_EQ(StoredVersion(), c.version);
  }
}

// Password mode repeats the password conversion on an installation already at 1.12 A40. It moves
// users.new into place on success but leaves the version alone, and the output ends after the
// version lines with no closing block.
TEST_F(DriverTest, PasswordModeInAnyCaseAtA40) {
  for (const char* parameter : {"PASSWORD", "password", "PassWord"}) {
    recorder_.calls.clear();
    WriteFileBytes(install_.DataFile("users.dat"), "old");
    WriteFileBytes(install_.DataFile("users.new"), "new");
    EXPECT_EQ(Run("1.12 A40", parameter), 0);
    EXPECT_EQ(recorder_.calls, std::vector<std::string>{"UpdateUserPasswords@1.12 A40"});
    EXPECT_EQ(ReadFileBytes(install_.DataFile("users.dat")), "new");
    EXPECT_EQ(StoredVersion(), "1.12 A40");
    EXPECT_EQ(output_, kHead + Versions("1.12 A40"));
  }
}

TEST_F(DriverTest, FailedPasswordModeKeepsUsers) {
  recorder_.results["UpdateUserPasswords"] = false;
  WriteFileBytes(install_.DataFile("users.dat"), "old");
  WriteFileBytes(install_.DataFile("users.new"), "new");
  EXPECT_EQ(Run("1.12 A40", "password"), 1);
  EXPECT_EQ(ReadFileBytes(install_.DataFile("users.dat")), "old");
}

// At 1.12 A39 step five begins with UpdateUserPasswords anyway, so the first call alone proves
// little. The final version of 1.12 A47 shows that the whole chain ran.
TEST_F(DriverTest, PasswordParameterAtOtherVersionsIsANormalRun) {
  for (const char* parameter : {"PASSWORD", "PASSWORDS", "pässword"}) {
    recorder_.calls.clear();
    EXPECT_EQ(Run("1.12 A39", parameter), 0);
    EXPECT_EQ(recorder_.calls.front(), "UpdateUserPasswords@1.12 A39");
    EXPECT_EQ(StoredVersion(), "1.12 A47");
  }
  recorder_.calls.clear();
  // At 1.12 A40 the parameter could select password mode, but a longer word that merely begins
  // with PASSWORD does not.
  Run("1.12 A40", "PASSWORDS");
  EXPECT_EQ(recorder_.calls.front(), "MigrateThemes@1.12 A40");
}

TEST_F(DriverTest, MissingPromptFileAfterStepFiveStampedEndsWithCode1) {
  // The configuration is written by hand because Run would also create prompts.dat. Step five's
  // stamp is on disk before the missing file ends the run, so the next run starts at step six. The
  // default.bak that step six erases must still be there.
  testing::TestHeader().SetDataVersion("1.12 A39");
  install_.WriteConfig();
  WriteFileBytes(install_.DataFile("default.bak"), "keep");
  EXPECT_EQ(RunAgain(), 1);
  EXPECT_EQ(StoredVersion(), "1.12 A40");
  EXPECT_EQ(recorder_.calls.back(), "UpdateConfigA39@1.12 A39");
  EXPECT_EQ(output_, kHead + Versions("1.12 A39") + "Copy prompts.dat as detailed in upgrade instructions\n");
  EXPECT_TRUE(FileExists(install_.DataFile("default.bak")));
}

TEST_F(DriverTest, StepSixErasesDefaultBak) {
  WriteFileBytes(install_.DataFile("default.bak"), "old");
  EXPECT_EQ(Run("1.12 A43"), 0);
  EXPECT_FALSE(FileExists(install_.DataFile("default.bak")));
}

TEST_F(DriverTest, AConversionEndingTheProgramStopsTheChain) {
  // The code 1 becomes the exit code of the run. Unlike a failed conversion, this end prints no
  // closing block, and the step is not stamped.
  recorder_.endProgram["MigrateThemes"] = 1;
  EXPECT_EQ(Run("1.12 A40"), 1);
  EXPECT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(StoredVersion(), "1.12 A40");
  EXPECT_EQ(output_, kHead + Versions("1.12 A40"));
}

TEST_F(DriverTest, UnexaminedStepsStampEvenWhenTheirWorkFails) {
  // Step one fails and still stamps 1.12 A3, and step seven fails and still stamps 1.12 A46. Step
  // eight does look at its result, so the run stops there and the version stays at 1.12 A46.
  recorder_.results = {{"UpdateLastReadPointers", false}, {"UpdateConfigAndGroupsA44", false}};
  recorder_.results["UpdateConfigA46"] = false;
  EXPECT_EQ(Run("1.10 A11"), 1);
  EXPECT_EQ(StoredVersion(), "1.12 A46");
  EXPECT_NE(output_.find(Stopped("1.12 A46")), std::string::npos) << output_;
}

TEST_F(DriverTest, MissingConfigurationFile) {
  // No tarpon.dat is written in this test. The message follows the heading directly, with no
  // version lines, since there is no header to take a version from.
  const char* argv[] = {"tarpon-update"};
  CaptureOutput capture;
  EXPECT_EQ(RunUpdater(testing::Posix(), BuildUpgradeChain(recorder_.Make()), 1, argv, testing::TestConsole()), 1);
  EXPECT_EQ(capture.Text(), std::string(kHead) + "Error opening TARPON.DAT run this in root Tarpon directory\n");
}

TEST_F(DriverTest, ShortConfigurationFileChangesNothing) {
  testing::TestHeader().SetDataVersion("1.10 A11");
  // The 340 bytes do hold the version, which sits at the very start. The file is refused for its
  // length and not for an unreadable version.
  install_.WriteConfig(340);
  std::string before = ReadFileBytes(install_.Root() + "tarpon.dat");
  EXPECT_EQ(RunAgain(), 1);
  EXPECT_EQ(output_, std::string(kHead) + "TARPON.DAT is too short to be a configuration file\n");
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(ReadFileBytes(install_.Root() + "tarpon.dat"), before);
}

TEST_F(DriverTest, OverlongVersionLengthByteIsCutToTheField) {
  // The length byte claims 200 characters, but the version is read as the eight that follow it, so
  // the run finds the latest revision and has nothing to do.
  testing::TestHeader().Raw[0] = 200;
  std::memcpy(testing::TestHeader().Raw.data() + 1, "1.12 A47", 8);
  install_.WriteConfig();
  EXPECT_EQ(RunAgain(), 0);
  EXPECT_EQ(output_, kHead + Versions("1.12 A47") + "No actions to take, your data files are up to date\n");
}

// Runs the program with the given arguments (after the program name) on the installation.
struct ArgsRun {
  int code;
  std::string out, err;
};

// Takes whole argument lists where the base class passes at most one parameter, and keeps standard
// error apart from standard output. One chain, built in SetUp, serves all runs of a test.
class CommandLineTest : public DriverTest {
 protected:
  // The list is taken by value because the program name is inserted at its front. The caller's
  // list stays as it was and can still be used to name the case.
  ArgsRun RunWith(std::vector<const char*> args) {
    args.insert(args.begin(), "tarpon-update");
    CaptureOutput capture;
    int code = RunUpdater(testing::Posix(), chain_, static_cast<int>(args.size()), args.data(), testing::TestConsole());
    return {code, capture.Text(), capture.Errors()};
  }
  void SetUp() override {
    // At 1.12 A40 both a normal run and password mode are possible, so the first call tells which
    // of the two the arguments selected.
    testing::TestHeader().SetDataVersion("1.12 A40");
    install_.WriteConfig();
    WriteFileBytes(install_.DataFile("prompts.dat"), "prompts");
    chain_ = BuildUpgradeChain(recorder_.Make());
  }
  // Its functions point into recorder_, a member of the base class, which is destroyed after this
  // one.
  UpgradeChain chain_;
};

TEST_F(CommandLineTest, OptionsThatAnswerOrRefuseReadAndChangeNothing) {
  struct Case {
    std::vector<const char*> args;
    int code;
    const char* outStart;  // nullptr: standard output stays empty
    const char* err;       // the whole of standard error
  };
  const std::string tryHelp = "Try 'tarpon-update --help'.\n";
  // Arguments are taken from left to right: -x before --help is refused, while --vers before
  // --help prints the version. A long option may be shortened as long as it stays unique, so --he
  // works and --fo does not. Wrong usage ends with 2, which keeps it apart from the 1 of a run
  // that failed.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tarpon-update [OPTION]... [PASSWORD]\n", ""},
      {{"-h"}, 0, "Usage: tarpon-update", ""},
      {{"PASSWORD", "--help"}, 0, "Usage: tarpon-update", ""},
      {{"--version"}, 0, "tarpon-update 1.12 A48\n", ""},
      {{"-V"}, 0, "tarpon-update 1.12 A48\n", ""},
      {{"--frobnicate"}, 2, nullptr, "tarpon-update: unknown option --frobnicate\n"},
      {{"-x", "--help"}, 2, nullptr, "tarpon-update: unknown option -x\n"},
      {{"--jobs"}, 2, nullptr, "tarpon-update: option --jobs needs a value\n"},
      {{"-j"}, 2, nullptr, "tarpon-update: option -j needs a value\n"},
      {{"--jobs", "0"}, 2, nullptr, "tarpon-update: invalid value '0' for --jobs: a whole number from 1 to 1024\n"},
      {{"-j", "1025"}, 2, nullptr, "tarpon-update: invalid value '1025' for --jobs: a whole number from 1 to 1024\n"},
      {{"--jobs=four"}, 2, nullptr, "tarpon-update: invalid value 'four' for --jobs: a whole number from 1 to 1024\n"},
      {{"-j", "+3"}, 2, nullptr, "tarpon-update: invalid value '+3' for --jobs: a whole number from 1 to 1024\n"},
      {{"-j0"}, 2, nullptr, "tarpon-update: invalid value '0' for --jobs: a whole number from 1 to 1024\n"},
      {{"--he"}, 0, "Usage: tarpon-update", ""},
      {{"--vers", "--help"}, 0, "tarpon-update 1.12 A48\n", ""},
      {{"-Vh"}, 0, "tarpon-update 1.12 A48\n", ""},
      {{"--fo"}, 2, nullptr, "tarpon-update: option --fo is ambiguous: it may be --forget-undo, --force\n"},
      {{"--undo=yes"}, 2, nullptr, "tarpon-update: option --undo takes no value\n"},
      {{"--undo", "--no-undo"}, 2, nullptr, "tarpon-update: --undo and --no-undo cannot be given together\n"},
      {{"--undo", "--forget-undo"}, 2, nullptr, "tarpon-update: --undo and --forget-undo cannot be given together\n"},
      {{"--undo", "extra"}, 2, nullptr, "tarpon-update: --undo takes no operand, but 'extra' was given\n"},
      {{"PASSWORD", "--undo"}, 2, nullptr, "tarpon-update: --undo takes no operand, but 'PASSWORD' was given\n"},
      {{"--undo", "-j2"}, 2, nullptr, "tarpon-update: --undo and --jobs cannot be given together: --jobs is for a run\n"},
      {{"--forget-undo", "--jobs=2"}, 2, nullptr,
       "tarpon-update: --forget-undo and --jobs cannot be given together: --jobs is for a run\n"},
      {{"--no-undo", "--forget"}, 2, nullptr, "tarpon-update: --forget-undo and --no-undo cannot be given together\n"},
      {{"--forget-undo", "x"}, 2, nullptr, "tarpon-update: --forget-undo takes no operand, but 'x' was given\n"},
      {{"--forget-undo", "--force"}, 2, nullptr, "tarpon-update: --force goes with --undo only\n"},
  };
  // Read once before the first case, so the comparison after the loop covers all the cases
  // together.
  const std::string before = ReadFileBytes(install_.Root() + "tarpon.dat");
  for (const Case& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    ArgsRun run = RunWith(c.args);
    EXPECT_EQ(run.code, c.code) << name;
    if (c.outStart == nullptr) {
      EXPECT_EQ(run.out, "") << name;
      EXPECT_EQ(run.err, c.err + tryHelp) << name;
    } else {
      // rfind with a start of 0 can match at the beginning only, so this tests for a prefix and
      // leaves the rest of the help text free.
      EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << name << run.out;
      EXPECT_EQ(run.err, c.err) << name;
    }
  }
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_TRUE(recorder_.jobs.empty());
  EXPECT_EQ(ReadFileBytes(install_.Root() + "tarpon.dat"), before);
}

TEST_F(CommandLineTest, OptionsStandAnywhereAndTheFirstOtherParameterSelectsTheMode) {
  struct Case {
    std::vector<const char*> args;
    unsigned jobs;
    bool passwordMode;
  };
  // A jobs value of 0 stands for runs without the option. The first operand decides the mode, so
  // "other" before "password" gives a normal run and "stray" after it changes nothing. After "--"
  // even --help is an operand.
  const Case cases[] = {
      {{"--jobs", "4", "password"}, 4, true},
      {{"password", "-j", "1"}, 1, true},
      {{"--jobs=1024", "other", "password"}, 1024, false},
      {{"-j4", "password"}, 4, true},
      {{"--jo", "2", "password", "stray"}, 2, true},
      {{"--j=3", "--no", "password"}, 3, true},
      {{"--", "password"}, 0, true},
      {{"--", "--help"}, 0, false},
      {{}, 0, false},
  };
  for (const Case& c : cases) {
    recorder_.calls.clear();
    recorder_.jobs.clear();
    // A normal run stamps the file up to a later version, so each case has to start again from
    // 1.12 A40.
    testing::TestHeader().SetDataVersion("1.12 A40");
    install_.WriteConfig();
    RunWith(c.args);
    ASSERT_FALSE(recorder_.calls.empty());
    // One entry is expected for each call, all with the same number, so each conversion of a
    // normal run must be handed the value and not just the password one.
    EXPECT_EQ(recorder_.jobs, std::vector<unsigned>(recorder_.calls.size(), c.jobs));
    // Compares two truth values: a case without password mode fails as well if the password
    // conversion comes first.
    EXPECT_EQ(recorder_.calls.front() == "UpdateUserPasswords@1.12 A40", c.passwordMode) << recorder_.calls.front();
  }
}

// The header's paths decide whether the run may start; nothing is changed when it may not.
TEST_F(DriverTest, HeaderPathsThatDoNotNameThisInstallationAreRefused) {
  struct Case {
    const char* name;
    std::function<void(RecConfigHeader&)> edit;
    const char* line;  // nullptr: the run goes on
  };
  const std::string root = install_.Root();
  const std::string wrongRoot = "TARPON.DAT belongs to the installation at ";
  const Case cases[] = {
      {"data path with NUL bytes", [&](RecConfigHeader& h) {
         // The zero bytes are added as a counted string, since a plain literal would end at the
         // first of them.
         PutString(h.Raw.data(), header_layout::DataPath, install_.DataFile("users.dat") + std::string(3, '\0'));
       }, "TARPON.DAT holds a root or data path that is not a valid path"},
      {"root path with a NUL byte", [&](RecConfigHeader& h) {
         PutString(h.Raw.data(), header_layout::RootPath, root + std::string(1, '\0') + "x/");
       }, "TARPON.DAT holds a root or data path that is not a valid path"},
      {"root path of another installation", [&](RecConfigHeader& h) {
         PutString(h.Raw.data(), header_layout::RootPath, "/tmp/");
       }, nullptr},
      {"root path that does not exist", [&](RecConfigHeader& h) {
         PutString(h.Raw.data(), header_layout::RootPath, root + "gone/");
       }, nullptr},
      {"root path through a dot-dot", [&](RecConfigHeader& h) {
         // This path leads back to the same directory and must be accepted, so the root is
         // compared by where it leads and not by its spelling.
         PutString(h.Raw.data(), header_layout::RootPath, root + "data/../");
       }, ""},
      {"empty root path", [&](RecConfigHeader& h) { PutString(h.Raw.data(), header_layout::RootPath, ""); }, ""},
      {"relative root path", [&](RecConfigHeader& h) { PutString(h.Raw.data(), header_layout::RootPath, "./"); }, ""},
  };
  for (const Case& c : cases) {
    recorder_.calls.clear();
    // The header is shared, so the paths written by the previous case are cleared before valid
    // ones are set and edited again.
    testing::TestHeader().Raw.fill(0);
    testing::TestHeader().SetDataVersion("1.12 A46");
    PutString(testing::TestHeader().Raw.data(), header_layout::RootPath, root);
    PutString(testing::TestHeader().Raw.data(), header_layout::DataPath, install_.Data());
    c.edit(testing::TestHeader());
    install_.WriteConfig();
    const std::string before = ReadFileBytes(root + "tarpon.dat");
    const int code = RunAgain();
    // An empty line marks a case whose run must go ahead: from 1.12 A46 one step with one
    // conversion is left, hence one call. With nullptr the expected refusal is built below from
    // the root path in the header.
    if (c.line != nullptr && *c.line == '\0') {
      EXPECT_EQ(code, 0) << c.name << output_;
      EXPECT_EQ(recorder_.calls.size(), 1u) << c.name;
      continue;
    }
    const std::string line =
        c.line != nullptr ? std::string(c.line) : wrongRoot + GetString(testing::TestHeader().Raw.data(), header_layout::RootPath) + ": run this program there";
    EXPECT_EQ(code, 1) << c.name;
    // The version lines are missing from the expected text, so the paths are checked before the
    // versions are printed.
    EXPECT_EQ(output_, std::string(kHead) + line + "\n") << c.name;
    EXPECT_TRUE(recorder_.calls.empty()) << c.name;
    EXPECT_EQ(ReadFileBytes(root + "tarpon.dat"), before) << c.name;
  }
}

TEST_F(DriverTest, ASecondRunWhileOneHoldsTheLockChangesNothing) {
  testing::TestHeader().SetDataVersion("1.12 A46");
  install_.WriteConfig();
  // An flock lock belongs to the open file and not to the process. A lock taken through this
  // separate open therefore stops the run even though both are in one process.
  const int held = ::open((install_.Root() + kRunLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(RunAgain(), 1);
  EXPECT_EQ(output_, std::string(kHead) + "Another run is working on this installation\n");
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(StoredVersion(), "1.12 A46");
  ::close(held);
  // Once the other run has ended, a run works and leaves no lock file behind.
  EXPECT_EQ(RunAgain(), 0);
  // The file was created by the open above, so the run removes the lock file even if it found it
  // already there.
  EXPECT_FALSE(FileExists(install_.Root() + kRunLockName));
}

// Pretends that root runs the program on an installation owned by user 4321.
class OwnedByAnother : public ForwardingPlatform {
 public:
  OwnedByAnother(Platform& base, int switchResult) : ForwardingPlatform(base), result_(switchResult) {}
  // Answers as root until BecomeUser has succeeded and as the owner from then on, as the real call
  // would after a change of user.
  uid_t EffectiveUser() override { return switched_ ? 4321 : 0; }
  // Everything the installation holds belongs to 4321, its root directory to group 99.
  int Stat(const std::string& p, struct stat* st) override { return Owned(p, base_.Stat(p, st), st); }
  // The base call fills in the structure first, as an argument, and Owned then overwrites the
  // owner in it.
  int LinkStat(const std::string& p, struct stat* st) override { return Owned(p, base_.LinkStat(p, st), st); }
  int UserEntry(uid_t uid, std::string* name, gid_t* group) override {
    if (uid != 4321) return -ENOENT;
    *name = "bbs";
    *group = 99;
    return 0;
  }
  // The requested ids are kept even when the switch is set to fail. No real identity changes, so
  // the test needs no special rights.
  int BecomeUser(uid_t uid, gid_t gid) override {
    became_ = {uid, gid};
    switched_ = result_ == 0;
    return result_;
  }
  std::pair<uid_t, gid_t> became_{0, 0};

 private:
  // A failed lookup is passed on untouched, so a missing file still looks missing and is given no
  // owner.
  int Owned(const std::string& p, int r, struct stat* st) const {
    if (r != 0) return r;
    st->st_uid = 4321;
    // Entries other than the root directory keep their real group, so the 99 can come only from
    // here or from the user's entry.
    if (p == ".") st->st_gid = 99;
    return r;
  }
  int result_;
  bool switched_ = false;
};

// A run by another user in a directory whose path it may not resolve (an ancestor it cannot
// search): it says so, and speaks of no journal.
class RootPathRefused : public ForwardingPlatform {
 public:
  explicit RootPathRefused(Platform& base) : ForwardingPlatform(base) {}
  uid_t EffectiveUser() override { return 4321; }
  // Only the lookup of the current directory fails; other paths still resolve through the base
  // platform.
  int RealPath(const std::string& p, std::string* r) override { return p == "." ? -EACCES : base_.RealPath(p, r); }
};

TEST_F(DriverTest, ARootThatCannotBeResolvedIsNamedAndNoJournalIsMentioned) {
  testing::TestHeader().SetDataVersion("1.12 A46");
  install_.WriteConfig();
  RootPathRefused refused(testing::Posix());
  EXPECT_EQ(RunAgain(refused), 1);
  // The negative error number returned by the platform has to reach the user as the system's text
  // for it.
  EXPECT_NE(output_.find("Cannot find the path of the installation root (the current directory): Permission denied\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("JOURNAL"), std::string::npos) << output_;
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(DriverTest, RootWorksWithTheRightsOfTheInstallationsOwner) {
  testing::TestHeader().SetDataVersion("1.12 A46");
  install_.WriteConfig();
  {
    OwnedByAnother owner(testing::Posix(), 0);
    EXPECT_EQ(RunAgain(owner), 0);
    EXPECT_EQ(owner.became_, (std::pair<uid_t, gid_t>{4321, 99}));
    // The ending "Current" ties the owner's line to the version lines: it must stand between them
    // and the heading.
    EXPECT_EQ(output_.rfind(std::string(kHead) + "Running as bbs, the owner of the installation\nCurrent", 0), 0u)
        << output_;
  }
  recorder_.calls.clear();
  // The first run left the file at a later version, so it is set back to give the refused run a
  // step it could have done.
  testing::TestHeader().SetDataVersion("1.12 A46");
  install_.WriteConfig();
  OwnedByAnother refused(testing::Posix(), -EPERM);
  EXPECT_EQ(RunAgain(refused), 1);
  // When the switch fails the program does not carry on as root: it stops after this line, with no
  // conversion called and the version unchanged.
  EXPECT_EQ(output_, std::string(kHead) + "Unable to run as the owner of the installation\n");
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(StoredVersion(), "1.12 A46");
}

}  // namespace
}  // namespace tarpon

namespace tarpon {
namespace {

// Every conversion of the chain is a real one: none is left out of the table.
TEST(RealChainTest, EveryStepHasItsConversions) {
  UpgradeChain chain = BuildUpgradeChain(RealConversions());
  // Conversions per step, in chain order. They add up to 16, the number of calls a full run from
  // 1.10 A11 makes. Password mode is kept outside the steps and counted on its own below.
  const size_t expected[] = {3, 1, 1, 6, 2, 1, 1, 1};
  ASSERT_EQ(chain.Steps.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(chain.Steps[i].Work.size(), expected[i]) << "step " << i + 1;
  EXPECT_EQ(chain.PasswordMode.Work.size(), 1u);
}

// The chain calls every conversion, each in one step only.
TEST(RealChainTest, EveryConversionHasItsStep) {
  const UpgradeChain chain = BuildUpgradeChain(RealConversions());
  std::map<Conversion, int> steps;
  for (const UpgradeStep& step : chain.Steps) {
    for (const StepWork& work : step.Work) steps[work.Id] += 1;
  }
  // Looking up a conversion that no step uses creates a count of 0, so a missing one fails here
  // just as one used twice does. Password mode is not counted, since it repeats a conversion that
  // already has its step.
  for (Conversion id : kConversions) EXPECT_EQ(steps[id], 1) << ConversionName(id);
}

}  // namespace
}  // namespace tarpon
