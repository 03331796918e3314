// The pre-flight check on small installations: clean ones, and one with each problem planted.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "preflight/check_context.h"
#include "preflight/preflight.h"
#include "driver/upgrade_chain.h"
#include "convert/base_layouts.h"
#include "crypto/hash.h"
#include "support/record.h"
#include "platform/platform.h"
#include "tests/check/installation_fixture.h"
#include "tests/check/problems.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

// Returns the first entry of that step whose Name is exactly the given spelling, or null when the
// step or the file is not in the report. The pointer leads into report, so report must outlive it
// and its vectors must stay unchanged.
const CheckedFile* FindFile(const CheckReport& report, int step, const std::string& name) {
  for (const CheckedStep& s : report.Steps) {
    if (s.Number != step) continue;
    for (const CheckedConversion& c : s.Conversions) {
      for (const CheckedFile& f : c.Files) {
        if (f.Name == name) return &f;
      }
    }
  }
  return nullptr;
}

// The journal of an interrupted run in the installation root, with the given directory mode.
void WriteJournal(CheckInstallationFixture& i, mode_t mode) {
  // The manifest is written first and the mode set last, with chmod, because the umask would take
  // bits from a mode given at creation: 0777 has to let others write for the case that expects the
  // journal to be refused. The version's space is written as %20, and the file to remove, x.new,
  // is one the fixture never makes.
  const std::string dir = i.Root() + "tarpon-update.journal/";
  WriteFileBytes(dir + "manifest", "tarpon-update journal 2\nversion 1.10%20A11\nroot " +
                                       std::filesystem::canonical(i.Root()).string() + "\nremove " +
                                       i.DataFile("x.new") + "\n");
  ::chmod(dir.c_str(), mode);
}

// Runs the real chain in this process with the program name as its only argument. The capture is
// declared first so that it is alive for the whole run and ends when the exit code is returned.
int RunUpdaterHere() {
  CaptureOutput quiet;
  const char* argv[] = {"tarpon-update"};
  return RunUpdater(Posix(), BuildUpgradeChain(RealConversions()), 1, argv, testing::TestConsole());
}

TEST(PreflightTest, SampleInstallationIsClean) {
  CheckInstallationFixture install;
  const CheckReport report = install.Check();
  EXPECT_EQ(report.ExitCode, kCheckClean) << ProblemList(report);
  EXPECT_TRUE(report.Problems.empty()) << ProblemList(report);
  EXPECT_EQ(report.DataVersion, "1.10 A11");
  // Fatal on a mismatch, because front() and back() below are undefined on an empty vector.
  ASSERT_EQ(report.Steps.size(), 8u);
  EXPECT_EQ(report.Steps.front().From, "1.10 A11");
  EXPECT_EQ(report.Steps.back().To, "1.12 A47");
  // The counts come from the fixture: kUsers is 3, the file areas are uploads and games, the
  // themes Default and Blue. A change to the fixture's contents must be carried into this text.
  EXPECT_NE(report.Summary.find("8 steps pending; verified 17 record files, 3 users, 2 file areas, 2 themes: no problems "
                                "found"),
            std::string::npos)
      << report.Summary;
}

// Takes the check's predictions first, then runs the updater on the same files and compares what
// is on disk. The order matters: the check has to see the 1.10 A11 files, and report has to stay
// alive because the pointers below lead into it.
TEST(PreflightTest, CleanInstallationUpgradesAsPredicted) {
  CheckInstallationFixture install;
  const CheckReport report = install.Check();
  ASSERT_EQ(report.ExitCode, kCheckClean) << ProblemList(report);

  const CheckedFile* users = FindFile(report, 1, install.DataFile("users.dat"));
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->Records, CheckInstallationFixture::kUsers);
  // Step 4 is looked up under the .new names, yet the sizes are compared with the .dat files
  // below, as the finished run leaves the new records under the old names.
  const CheckedFile* bases = FindFile(report, 4, install.DataFile("mbases.new"));
  const CheckedFile* areas = FindFile(report, 4, install.DataFile("fbases.new"));
  const CheckedFile* config = FindFile(report, 8, install.Root() + "tarpon.dat");
  ASSERT_TRUE(bases && areas && config);

  EXPECT_EQ(RunUpdaterHere(), 0);
  // Byte 0 of the header is the length of the version string, so its 8 characters start at offset
  // 1; SetVersion writes them the same way.
  EXPECT_EQ(ReadFileBytes(install.Root() + "tarpon.dat").substr(1, 8), "1.12 A47");
  EXPECT_EQ(FileSize(install.DataFile("mbases.dat")), bases->Bytes);
  EXPECT_EQ(FileSize(install.DataFile("fbases.dat")), areas->Bytes);
  // One 8-byte index entry for each listed file: 4 * 8 = 32 bytes. The scan file below has 9 bytes
  // for each user: 3 * 9 = 27.
  EXPECT_EQ(FileSize(install.DataFile("uploads.dfx")), CheckInstallationFixture::kFilesPerArea * 8);
  EXPECT_EQ(FileSize(install.DataFile("uploads.scn")), CheckInstallationFixture::kUsers * 9);
}

// Each starting version must leave exactly the listed steps, in order, and a clean result.
// SetVersion changes only the stamp and turns verification off, so the theme and group files are
// rewritten here in the record sizes that the remaining steps plan with.
TEST(PreflightTest, LaterVersionsTakeTheRestOfTheChain) {
  struct Case {
    const char* version;
    std::vector<int> steps;
  } cases[] = {{"1.12 A37", {4, 5, 6, 7, 8}}, {"1.12 A43", {6, 7, 8}}, {"1.12 A46", {8}}, {"1.12 A47", {}}};
  for (const Case& c : cases) {
    CheckInstallationFixture install;
    install.SetVersion(c.version);
    // From 1.12 A19 on theme.dat holds 576-byte records: two themes make 1152 bytes.
    const std::string themes = ReadFileBytes(install.DataFile("theme.dat"));
    std::string current(2 * theme_entry_576::kSize, '\0');
    // Keeps the first 397 bytes of each record and leaves the other 179 zero. For i = 1, bytes 768
    // to 1164 of the old file go to 576 to 972 of the new one. Source and target lengths are
    // equal, so the string stays 1152 bytes long.
    for (int i = 0; i < 2; ++i) current.replace(i * 576, 397, themes.substr(i * 768, 397));
    WriteFileBytes(install.DataFile("theme.dat"), current);
    install.WriteRecords(kGroupFileG, group_entry_a3::kSize, 2);
    install.WriteRecords(kGroupFileF, group_entry_a3::kSize, 2);
    const CheckReport report = install.Check();
    std::vector<int> numbers;
    for (const CheckedStep& s : report.Steps) numbers.push_back(s.Number);
    // Compares the whole list, so an extra, absent or misplaced step fails too; for 1.12 A47 the
    // list must be empty.
    EXPECT_EQ(numbers, c.steps) << c.version;
    EXPECT_EQ(report.ExitCode, kCheckClean) << c.version << "\n" << ProblemList(report);
  }
}

TEST(PreflightTest, UpToDateInstallationHasNothingToDo) {
  CheckInstallationFixture install;
  install.SetVersion("1.12 A47");
  const CheckReport report = install.Check();
  EXPECT_EQ(report.ExitCode, kCheckClean);
  EXPECT_TRUE(report.Steps.empty());
  EXPECT_NE(report.Summary.find("up to date"), std::string::npos);
}

// One problem planted in a clean installation: what the check must report.
struct Planted {
  // Shown only in failure messages, to tell which case broke.
  const char* name;
  // Runs on a fresh fixture before the check; it may edit, add or remove files.
  std::function<void(CheckInstallationFixture&)> plant;
  const char* kind;
  const char* text;  // part of the problem's text
};

// What an earlier step is predicted to leave is found again under any name of the same file: a
// relative or absolute spelling, a way through a linked directory, or a link to the file itself.
TEST(PreflightTest, APredictionIsFoundUnderEveryNameOfItsFile) {
  TempDir dir;
  MakeDirs(dir.Path() + "data/");
  // Three bytes on disk against a prediction of 1536: a lookup that missed the prediction and
  // examined the real file would give size 3, so the sizes below show which source answered.
  WriteFileBytes(dir.Path() + "data/users.dat", "old");
  std::filesystem::create_directory_symlink(dir.Path() + "data", dir.Path() + "linked");
  std::filesystem::create_symlink(dir.Path() + "data/users.dat", dir.Path() + "users.link");
  CheckReport report;
  CheckOptions options;
  options.Directory = dir.Path();
  RecConfigHeader header;
  CheckContext context(Posix(), report, options, header);
  context.Predict(dir.Path() + "data/users.dat", 1536);
  // A size of -1 predicts that the file is absent. Its facts are then still Predicted, but Exists
  // is false, which the end of this test tells apart from a file nothing was predicted for.
  context.Predict(dir.Path() + "data/users.new", -1);
  for (const std::string& name : {dir.Path() + "data/users.dat", dir.Path() + "linked/users.dat",
                                  dir.Path() + "data/../data/users.dat", dir.Path() + "users.link"}) {
    SCOPED_TRACE(name);
    const FileFacts facts = context.Facts(name);
    EXPECT_TRUE(facts.Predicted);
    EXPECT_EQ(facts.Size, 1536);
  }
  // A directory that is no link, below one that is, is known by where the link leads.
  MakeDirs(dir.Path() + "data/sub/");
  WriteFileBytes(dir.Path() + "data/sub/groups.dat", "old");
  context.Predict(dir.Path() + "data/sub/groups.dat", 42);
  // Only the parent, linked, is a symbolic link here, so resolving the last component alone would
  // not find the prediction. The next line adds a doubled slash, which must make no difference.
  EXPECT_EQ(context.Facts(dir.Path() + "linked/sub/groups.dat").Size, 42);
  EXPECT_EQ(context.Facts(dir.Path() + "linked//sub/groups.dat").Size, 42);
  // A file not there yet is known by its directory's name.
  EXPECT_TRUE(context.Facts(dir.Path() + "linked/users.new").Predicted);
  EXPECT_FALSE(context.Facts(dir.Path() + "linked/users.new").Exists);
  // users.old shares its directory with predicted files but was never predicted itself: a match on
  // the directory alone must not be enough.
  EXPECT_FALSE(context.Facts(dir.Path() + "data/users.old").Predicted);
}

TEST(PreflightTest, EveryPlantedProblemIsFound) {
  const Planted cases[] = {
      {"prompts.dat missing", [](auto& i) { EraseFileForTest(i.DataFile("prompts.dat")); }, "prompts",
       "stops at the theme step"},
      {"users.dat partial record", [](auto& i) { i.Append(i.DataFile("users.dat"), 100); }, "size",
       "holds 100 bytes after its last whole 1536-byte record: a run would drop them"},
      {"last-read partial record", [](auto& i) { i.Append(i.Root() + "msgs/general.jlr", 5); }, "size",
       "general.jlr holds 5 bytes"},
      {"file list partial record", [](auto& i) { i.Append(i.DataFile("games.dir"), 7); }, "size",
       "no index entry"},
      {"theme.dat partial record", [](auto& i) { i.Append(i.DataFile("theme.dat"), 12); }, "size",
       "theme.dat holds 12 bytes"},
      {"a directory for users.dat",
       [](auto& i) {
         // The regular file has to go first, since a directory cannot be made under a name that is
         // in use.
         EraseFileForTest(i.DataFile("users.dat"));
         MakeDirs(i.DataFile("users.dat"));
       },
       "access", "is a directory: a run would retry opening it for 3 seconds"},
      {"message bases share a last-read file", [](auto& i) { i.WriteMessageBases({"general", "general"}); },
       "shared", "message bases 1 and 2 share the last-read file"},
      {"a message base and a file base share a scan file",
       [](auto& i) { i.WriteMessageBases({"general", "uploads"}, "data/"); }, "shared",
       "message base 2 and file base 1 share the scan file"},
      {"unsafe theme name", [](auto& i) { i.WriteThemes({{"Default", "oldthemes/default/"}, {"..", "oldthemes/up/"}}); },
       "theme-name", "is not a single safe directory name"},
      {"theme directory missing",
       [](auto& i) { RemoveTreeForTest(i.Root() + "oldthemes/blue/menus/"); }, "theme-kept",
       "menus/ does not exist"},
      {"theme prompt file missing", [](auto& i) { EraseFileForTest(i.DataFile("Blue.txt")); }, "theme-kept",
       "its prompt file"},
      {"theme directory with a subdirectory", [](auto& i) { MakeDirs(i.Root() + "oldthemes/blue/text/extra/"); },
       "theme-kept", "holds subdirectories"},
      {"two themes in one theme directory",
       [](auto& i) { i.WriteThemes({{"Blue", "oldthemes/blue/"}, {"BLUE", "oldthemes/blue2/"}}); }, "theme-kept",
       "share the theme directory"},
      {"theme directory is the data directory",
       [](auto& i) {
         // With a single theme its record starts at offset 0, so the field's Offset is also its
         // position in the file. The length byte is set first and the characters follow it; the
         // replaced range is as long as the new text, so the record keeps its size.
         i.WriteThemes({{"Blue", "oldthemes/blue/"}});
         std::string themes = ReadFileBytes(i.DataFile("theme.dat"));
         std::string data = i.Root() + "data/";
         themes[theme_entry_768::TextPath.Offset] = static_cast<char>(data.size());
         themes.replace(theme_entry_768::TextPath.Offset + 1, data.size(), data);
         WriteFileBytes(i.DataFile("theme.dat"), themes);
       },
       "theme-kept", "is part of the installation"},
      {"journal of an interrupted run", [](auto& i) { WriteJournal(i, 0700); }, "journal", "interrupted run"},
      {"journal that others may write", [](auto& i) { WriteJournal(i, 0777); }, "journal",
       "a run would refuse the journal of an interrupted run and stop"},
      {"data path with a NUL byte",
       [](auto& i) { i.EditConfig([&](uint8_t* h) { PutString(h, header_layout::DataPath, i.Root() + std::string("data/\0/", 7)); }); },
       "path", "not a valid path"},
      {"root path of another directory",
       [](auto& i) { i.EditConfig([](uint8_t* h) { PutString(h, header_layout::RootPath, "/tmp/"); }); }, "path",
       "TARPON.DAT belongs to the installation at /tmp/: run this program there"},
      {"message base path with a NUL byte",
       [](auto& i) {
         // Adding '\0' to a std::string makes it one byte longer, with the NUL as part of the path
         // and not as a terminator. The first record is edited, and the report counts records from
         // 1, hence "record 1 of".
         std::string bases = ReadFileBytes(i.DataFile("mbases.dat"));
         PutString(reinterpret_cast<uint8_t*>(bases.data()), legacy_message_area::Path, i.DataFile("users.dat") + '\0');
         WriteFileBytes(i.DataFile("mbases.dat"), bases);
       },
       "path", "record 1 of"},
      {"tarpon.dat too short", [](auto& i) { WriteFileBytes(i.Root() + "tarpon.dat", ReadFileBytes(i.Root() + "tarpon.dat").substr(0, 5000)); },
       "config", "fill the missing 282 bytes with zeros"},
      {"tarpon.dat too long", [](auto& i) { i.Append(i.Root() + "tarpon.dat", 18); }, "config",
       "drop the 18 bytes after it"},
      {"mbases.dat missing", [](auto& i) { EraseFileForTest(i.DataFile("mbases.dat")); }, "missing",
       "the scan settings step fails"},
      {"theme.dat missing", [](auto& i) { EraseFileForTest(i.DataFile("theme.dat")); }, "missing",
       "Unable to open theme.dat"},
      {"version on no step", [](auto& i) { i.SetVersion("1.12 A45"); }, "version", "on no step"},
  };
  // A new installation for each case keeps one planted problem from showing up in the next. Other
  // problems may be reported beside the expected one. Numbers in the texts follow from the plant:
  // a configuration of 5282 bytes cut to 5000 lacks 282.
  for (const Planted& c : cases) {
    CheckInstallationFixture install;
    c.plant(install);
    const CheckReport report = install.Check();
    EXPECT_EQ(report.ExitCode, kCheckProblems) << c.name;
    EXPECT_TRUE(HasProblem(report, c.kind, c.text)) << c.name << "\n" << ProblemList(report);
  }
}

// A lock on the run's lock file, as a run holds it from its start to its end.
class HeldRunLock {
 public:
  // O_CREAT lets the test lock a file that no run has left yet. The flock belongs to this open
  // file description, so a check that opens the file again conflicts with it even within the same
  // process.
  explicit HeldRunLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << path;
    // LOCK_NB makes a lock held elsewhere fail the test at once instead of hanging it. These are
    // EXPECT and not ASSERT because a constructor cannot use the fatal form.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor releases the lock but leaves the file, the state a finished run
  // leaves behind.
  ~HeldRunLock() { ::close(fd_); }
  // A copy would close the same descriptor a second time, so there is one owner.
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;

 private:
  int fd_;
};

TEST(PreflightTest, WorkingRunIsReportedAndItsJournalIsNotCalledInterrupted) {
  CheckInstallationFixture install;
  const std::string lock = install.Root() + "tarpon-update.lock";
  const std::string journal = install.Root() + "tarpon-update.journal/";
  WriteJournal(install, 0700);
  {
    // Held only to the end of this block: the first check meets a locked file, the later ones the
    // same file unlocked, with the journal unchanged in between.
    HeldRunLock held(lock);
    const CheckReport report = install.Check();
    EXPECT_EQ(report.ExitCode, kCheckProblems);
    EXPECT_TRUE(HasProblem(report, "running", "a run is working on this installation now")) << ProblemList(report);
    EXPECT_FALSE(HasProblem(report, "journal", "")) << ProblemList(report);
    EXPECT_EQ(ProblemList(report).find("interrupted"), std::string::npos) << ProblemList(report);
  }
  // The lock file of a run that has ended stays behind; only the journal is a problem then.
  const CheckReport ended = install.Check();
  EXPECT_FALSE(HasProblem(ended, "running", "")) << ProblemList(ended);
  EXPECT_TRUE(HasProblem(ended, "journal", "left by an interrupted run")) << ProblemList(ended);
  RemoveTreeForTest(journal);
  const CheckReport clean = install.Check();
  EXPECT_EQ(clean.ExitCode, kCheckClean) << ProblemList(clean);
  // The check must leave the lock file in place, and its mere presence must not count as a
  // problem.
  EXPECT_TRUE(FileExists(lock));
}

TEST(PreflightTest, LowDiskSpaceIsFound) {
  CheckInstallationFixture install;
  const CheckReport plenty = install.Check();
  ASSERT_FALSE(plenty.Space.empty());
  // The boundary is tested from both sides: exactly the needed bytes must pass and one byte fewer
  // must fail. Check gives the same free space for every path asked about.
  const int64_t needed = plenty.Space.front().Needed;
  EXPECT_GT(needed, 0);
  EXPECT_EQ(install.Check(needed).ExitCode, kCheckClean) << ProblemList(install.Check(needed));
  const CheckReport tight = install.Check(needed - 1);
  EXPECT_EQ(tight.ExitCode, kCheckProblems);
  EXPECT_TRUE(HasProblem(tight, "space", "bytes on the file system")) << ProblemList(tight);
}

// Refuses access checks for reading and writing on paths ending in a suffix, as for a file
// of another owner (the tests may run with privileges that ignore file modes).
class RefusingPlatform : public ForwardingPlatform {
 public:
  RefusingPlatform(Platform& base, std::string suffix) : ForwardingPlatform(base), suffix_(std::move(suffix)) {}
  int Access(const std::string& path, int mode) override {
    // The length test must come first: for a path shorter than the suffix the unsigned subtraction
    // would wrap and compare would throw std::out_of_range.
    const bool match = path.size() >= suffix_.size() && path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
    // Only requests that include writing are refused, with a negative errno value as the result; a
    // pure read or existence check goes on to the base platform.
    if (match && (mode & W_OK) != 0) return -EACCES;
    return ForwardingPlatform::Access(path, mode);
  }

 private:
  std::string suffix_;
};

TEST(PreflightTest, UnwritableFilesAndDirectoriesAreFound) {
  const struct {
    // Has to match the end of the path as the check spells it: "/msgs" matches that directory
    // without a closing slash, while the scripts entry needs one.
    const char* suffix;
    const char* text;
  } cases[] = {
      {"/data/event.dat", "event.dat cannot be opened for reading and writing: a run would retry each open for 3 seconds"},
      {"/tarpon.dat", "Error opening TARPON.DAT"},
      {"/msgs", "no new files can be created in"},
      {"/oldthemes/blue/scripts/", "cannot be opened for reading and writing: a run cannot copy or remove"},
  };
  for (const auto& c : cases) {
    CheckInstallationFixture install;
    RefusingPlatform refuse(Posix(), c.suffix);
    const CheckReport report = install.Check(refuse);
    EXPECT_EQ(report.ExitCode, kCheckProblems) << c.suffix;
    EXPECT_TRUE(HasProblem(report, "access", c.text)) << c.suffix << "\n" << ProblemList(report);
  }
}

// Here nothing can be planned, so the message is in Error, not among the problems, and no step is
// listed. Compare the planted case of 5000 bytes, which is still a problem with exit code
// kCheckProblems; 300 bytes are too few to go on with.
TEST(PreflightTest, UnusableConfigurationEndsWithCodeTwo) {
  const struct {
    const char* name;
    std::function<void(CheckInstallationFixture&)> plant;
    const char* error;
  } cases[] = {
      {"missing", [](auto& i) { EraseFileForTest(i.Root() + "tarpon.dat"); }, "does not exist"},
      {"too short", [](auto& i) { WriteFileBytes(i.Root() + "tarpon.dat", std::string(300, '\0')); }, "too short"},
      {"a directory",
       [](auto& i) {
         EraseFileForTest(i.Root() + "tarpon.dat");
         MakeDirs(i.Root() + "tarpon.dat");
       },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    CheckInstallationFixture install;
    c.plant(install);
    const CheckReport report = install.Check();
    EXPECT_EQ(report.ExitCode, kCheckUnusable) << c.name;
    EXPECT_NE(report.Error.find(c.error), std::string::npos) << c.name << ": " << report.Error;
    EXPECT_TRUE(report.Steps.empty());
  }
}

}  // namespace
}  // namespace tarpon::testing

namespace tarpon::testing {
namespace {

// Records every path a check opens, examines or lists.
class PathRecorder : public ForwardingPlatform {
 public:
  explicit PathRecorder(Platform& base) : ForwardingPlatform(base) {}
  // The base call runs before Seen stores the path, and its result is returned unchanged, so
  // failed attempts are recorded too. A Platform call without an override here leaves no entry, so
  // a new way of reading files needs one for the copy test to notice it.
  int Open(const std::string& p, int f, mode_t m) override { return Seen(p, base_.Open(p, f, m)); }
  int Stat(const std::string& p, struct stat* st) override { return Seen(p, base_.Stat(p, st)); }
  int LinkStat(const std::string& p, struct stat* st) override { return Seen(p, base_.LinkStat(p, st)); }
  int Access(const std::string& p, int m) override { return Seen(p, base_.Access(p, m)); }
  int ListDir(const std::string& p, std::vector<DirEntry>* e) override { return Seen(p, base_.ListDir(p, e)); }
  std::vector<std::string> paths;

 private:
  int Seen(const std::string& path, int result) {
    paths.push_back(path);
    return result;
  }
};

// A copy made with cp -a still names the original in its header: the check says so, with the
// paths to write instead, and reads nothing of the original installation.
TEST(CopiedInstallationTest, OneProblemWithThePathsToFixAndNothingOfTheOriginalRead) {
  CheckInstallationFixture original;
  TempDir copies;
  const std::string copy = copies.Path() + "copy";
  // The target must not exist yet, or cp would put the original inside it as a subdirectory. The
  // quotes keep spaces in either path from splitting the command.
  ASSERT_EQ(std::system(("cp -a '" + original.Root() + "' '" + copy + "'").c_str()), 0);
  // The options are built by hand because the fixture's Check would examine the original's root
  // instead of the copy.
  CheckOptions options;
  options.Directory = copy;
  options.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  options.DerivationNanoseconds = [] { return int64_t{1}; };
  PathRecorder recorder(Posix());
  const CheckReport report = CheckInstallation(recorder, options);
  ASSERT_EQ(report.Problems.size(), 1u) << ProblemList(report);
  const CheckProblem& p = report.Problems.front();
  EXPECT_EQ(p.Kind, "path");
  // The expected text holds the path with symbolic links resolved, which can differ from the name
  // given when the temporary directory lies behind a link.
  const std::string resolved = std::filesystem::canonical(copy).string();
  EXPECT_NE(p.Text.find("TARPON.DAT belongs to the installation at " + original.Root() + ": run this program there"),
            std::string::npos)
      << p.Text;
  EXPECT_NE(p.Text.find("set its root path to " + resolved + "/ and its data path to " + resolved + "/data/ (now " +
                        original.Root() + "data/)"),
            std::string::npos)
      << p.Text;
  EXPECT_EQ(report.ExitCode, kCheckProblems);
  EXPECT_TRUE(report.Steps.empty());
  EXPECT_EQ(report.Summary, "data version 1.10 A11: the steps were not examined, tarpon.dat names another "
                            "installation; 1 problem found: fix it before running tarpon-update");
  for (const std::string& path : recorder.paths) {
    // rfind with position 0 tries only the start of the string, so it returns 0 exactly when the
    // path begins with the original's root.
    EXPECT_NE(path.rfind(original.Root(), 0), 0u) << "read the original's " << path;
  }
}

}  // namespace
}  // namespace tarpon::testing
