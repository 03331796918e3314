// The driver under the rollback journal: write errors roll a step back, a run stopped at any
// changing operation (or a full disk from any operation on) and then run again ends with the
// same tree as a run that was never stopped.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/record_stream.h"
#include "driver/upgrade_chain.h"
#include "support/console.h"
#include "files/file_io.h"
#include "journal/journal.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "support/strings.h"
#include "platform/platform.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::Here;

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::CrashPlatform;
using testing::FileExists;
using testing::Posix;
using testing::FirstDifference;
using testing::kCrashExitCode;
using testing::ReadFileBytes;
using testing::RunCrashingAt;
using testing::RunInChild;
using testing::RunWithDiskFullFrom;
using testing::SnapshotTree;
using testing::WriteFileBytes;

// ---- Stand-in conversions: each kind of change the real chain makes ----

std::string Data(const std::string& name) { return testing::TestHeader().DataPath() + name; }

// Opens with record size 1, so counts are bytes. The file is closed before the result is returned,
// also after a failed read. A size that stays at -1 is treated as 0, since a negative length must
// not reach assign.
bool ReadWhole(const RunContext& run, const std::string& path, std::string* bytes) {
  FileHandle file(run.Fs(), path);
  if (!OpenRetry(file, 1, SharedReadWrite).ok()) return false;
  int64_t size = -1;
  (void)FileSizeBytes(file, size);
  bytes->assign(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
  int32_t done = 0;
  bool ok = ReadRetry(file, bytes->data(), static_cast<int32_t>(bytes->size()), done).ok();
  (void)CloseFile(file);
  return ok;
}

bool WriteWhole(const RunContext& run, const std::string& path, const std::string& bytes) {
  FileHandle file(run.Fs(), path);
  if (!CreateRetry(file, 1, SharedReadWrite).ok()) return false;
  int32_t done = 0;
  bool ok = WriteRetry(file, bytes.data(), static_cast<int32_t>(bytes.size()), done).ok();
  // The close comes first in the condition so that it runs even after a failed write. A failing
  // close counts as a failed write too.
  return CloseFile(file).ok() && ok;
}

// Rewrites tarpon.dat in place (truncate and write), as the configuration conversions do.
bool RewriteConfig(const RunContext& run, int tag, size_t size) {
  std::string bytes;
  if (!ReadWhole(run, kConfigFileName, &bytes)) return false;
  // The file may grow up to size but never shrinks: 0 leaves the 5282 bytes of the test
  // configuration as they are, and 8192 extends them with zeros.
  bytes.resize(std::max(bytes.size(), size), '\0');
  // Each conversion leaves its own mark, tag 37 at offset 437 for example, so a lost or undone
  // rewrite shows up in the tree comparison.
  bytes[400 + static_cast<size_t>(tag)] = static_cast<char>(tag);
  testing::TestConsole().Print("Updating configuration : ");
  bool ok = WriteWhole(run, kConfigFileName, bytes);
  testing::TestConsole().PrintLine(ok ? "Success" : "UNABLE TO WRITE TARPON.DAT");
  return ok;
}

// Streams from into to; each byte is flipped, or with settle only its bit 5 is cleared, which
// a second conversion leaves as it is (as an upgrade of already upgraded passwords does).
bool StreamRecords(const RunContext& run, const std::string& from, const std::string& to, uint32_t oldSize, uint32_t newSize,
                   bool settle = false) {
  // The file names are bare, while callers that move the result afterwards use Data() for the full
  // path, because the conversion itself works in the data directory.
  RecordFileConversion c;
  c.Progress = "Updating " + from + " : ";
  c.OldName = from;
  c.NewName = to;
  c.OldSize = oldSize;
  c.NewSize = newSize;
  c.MissingText = "File not found";
  c.OpenFailText = "UNABLE TO OPEN DATA FILE";
  c.CreateFailText = "UNABLE TO CREATE " + UpperText(to);
  // XOR with 0x5A undoes itself when applied twice: 'u' is 0x75, then 0x2F, then 0x75 again. A
  // step repeated by mistake after recovery is therefore visible. With settle, 0x75 becomes 0x55
  // and stays there. Both settings are captured by value, as the function is stored in the
  // conversion.
  c.Convert = [oldSize, settle](const uint8_t* in, uint8_t* out) {
    for (uint32_t i = 0; i < oldSize; ++i) out[i] = static_cast<uint8_t>(settle ? in[i] & 0xDF : in[i] ^ 0x5A);
    return true;
  };
  return ConvertRecordFile(run, c);
}

// Last-read pointers: every 16-byte record rewritten in place.
void LastReadInPlace(const RunContext& run) {
  // Overwrites the live file without a new copy, so only the journal can bring the old bytes back.
  // Nothing is returned, so a write error here has to be noticed without the conversion's help.
  FileHandle file(run.Fs(), Data("general.jlr"));
  if (!OpenRetry(file, 16, SharedReadWrite).ok()) return;
  uint8_t record[16];
  for (int32_t n = 0; ReadOneRetry(file, record).ok(); ++n) {
    record[0] ^= 0xFF;
    int32_t done = 0;
    // Reading record n has moved the position past it, so the write must first seek back to n.
    // After the write the position is at n + 1, where the next read continues. The test file has
    // 64 bytes, so this happens four times.
    if (!SeekRetry(file, n).ok() || !WriteRetry(file, record, 1, done).ok()) break;
  }
  (void)CloseFile(file);
}

// Group file: written under a temporary name, the old one erased, the new one moved in.
void GroupsThroughTemporary(const RunContext& run) {
  std::string bytes;
  if (!ReadWhole(run, Data("groups_g.dat"), &bytes)) return;
  std::reverse(bytes.begin(), bytes.end());
  // Leaving here when the temporary file could not be written keeps the old group file, which is
  // erased only once its replacement is complete.
  if (!WriteWhole(run, Data("newgroups.temp"), bytes)) return;
  (void)EraseFile(run.Fs(), Data("groups_g.dat"));
  (void)MoveFileOver(run.Fs(), Data("newgroups.temp"), Data("groups_g.dat"));
}

void ThemeDefinitions(const RunContext& run) {
  // The move depends on the conversion's success, so a failed one leaves theme.dat in place. The
  // test file holds two records of 4 bytes and grows from 8 to 12 bytes.
  if (StreamRecords(run, "theme.dat", "theme.new", 4, 6)) (void)MoveFileOver(run.Fs(), Data("theme.new"), Data("theme.dat"));
}

// Replaces one file before starting the next. A stop at b therefore leaves a converted and b old,
// a half-done step that the journal has to undo as a whole.
bool ScanSettings(const RunContext& run) {
  for (const char* base : {"a", "b"}) {
    std::string scn = std::string(base) + ".scn", temp = std::string(base) + ".newscn";
    if (!StreamRecords(run, scn, temp, 5, 5)) return false;
    (void)EraseFile(run.Fs(), Data(scn));
    (void)MoveFileOver(run.Fs(), Data(temp), Data(scn));
  }
  return true;
}

// Themes: directories made, files copied keeping their times, a directory renamed, old files
// erased and old directories removed, then the configuration rewritten.
void Themes(const RunContext& run) {
  // The order of the steps matters: default.txt is copied before it is erased, and the new
  // directories exist before anything is put into them.
  const std::string root = testing::TestHeader().RootPath(), theme = root + "themes/old/";
  if (!MakeDirPath(run.Fs(), theme + "text/").ok()) return;
  for (const char* name : {"one.txt", "two.txt"}) {
    (void)CopyFileContents(run.Fs(), root + "oldtheme/text/" + name, theme + "text/" + name, true);
  }
  // Renames the whole directory with its content in one operation. With the menus gone and the
  // text files erased further down, nothing is left in oldtheme/ when it is removed.
  run.System().Rename(root + "oldtheme/menus", theme + "menus");
  (void)CopyFileContents(run.Fs(), Data("default.txt"), theme + "prompts.txt", false);
  WriteWhole(run, theme + "theme.ini", "[theme]\nname=old\n");
  EraseDirFiles(run.Fs(), root + "oldtheme/text/", "");
  (void)RemoveDir(run.Fs(), root + "oldtheme/text/");
  (void)RemoveDir(run.Fs(), root + "oldtheme/");
  (void)EraseFile(run.Fs(), Data("default.txt"));
  (void)EraseFile(run.Fs(), Data("theme.dat"));
  RewriteConfig(run, 43, 0);
}

// Overwrites just the first two bytes of the group file and leaves its length alone, so the step
// changes two existing files in place.
void ConfigAndGroupsInPlace(const RunContext& run) {
  RewriteConfig(run, 44, 0);
  FileHandle file(run.Fs(), Data("groups_g.dat"));
  if (!OpenRetry(file, 1, SharedReadWrite).ok()) return;
  int32_t done = 0;
  (void)WriteRetry(file, "GG", 2, done);
  (void)CloseFile(file);
}

Conversions StandIns() {
  Conversions c;
  c[Conversion::LastReadPointers] = LastReadInPlace;
  c[Conversion::GroupDataA11] = GroupsThroughTemporary;
  // Creates a file that did not exist before, so undoing this step means removing it and not
  // restoring old content.
  c[Conversion::FileListIndexes] = [](const RunContext& run) { WriteWhole(run, Data("area1.dfx"), std::string(100, 'x')); };
  c[Conversion::ThemeDefinitions] = ThemeDefinitions;
  c[Conversion::ScanSettings] = ScanSettings;
  c[Conversion::ConfigA37] = [](const RunContext& run) { return RewriteConfig(run, 37, 0); };
  c[Conversion::UserRecords] = [](const RunContext& run) { return StreamRecords(run, "users.dat", "users.new", 8, 12); };
  c[Conversion::FileBaseRecords] = [](const RunContext& run) { return StreamRecords(run, "fbases.dat", "fbases.new", 8, 12); };
  c[Conversion::MessageBaseRecords] = [](const RunContext& run) { return StreamRecords(run, "mbases.dat", "mbases.new", 8, 12); };
  c[Conversion::ServerRecords] = [](const RunContext& run) { return StreamRecords(run, "servers.dat", "servers.new", 8, 12); };
  c[Conversion::EventRecords] = [](const RunContext& run) { return StreamRecords(run, "event.dat", "event.new", 8, 12); };
  c[Conversion::UserPasswords] = [](const RunContext& run) { return StreamRecords(run, "users.dat", "users.new", 12, 12, true); };
  c[Conversion::ConfigA39] = [](const RunContext& run) { return RewriteConfig(run, 39, 0); };
  c[Conversion::MigrateThemes] = Themes;
  c[Conversion::ConfigAndGroupsA44] = ConfigAndGroupsInPlace;
  c[Conversion::ConfigA46] = [](const RunContext& run) { return RewriteConfig(run, 46, 8192); };
  return c;
}

// ---- A small installation at a fixed path, rebuilt for every run ----

// A temporary directory in memory where the system offers one (the sweeps sync thousands of
// times), else in the usual temporary directory. Path() ends with "/".
class SweepDir {
 public:
  // The error code keeps is_directory from throwing where /dev/shm does not exist. mkdtemp
  // replaces the X characters inside pattern itself, so the final name is read from there
  // afterwards.
  SweepDir() {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tarpon-sweep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
  }
  // Uses the form that reports through an error code, because an exception leaving a destructor
  // would end the program.
  ~SweepDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Rebuilds one small installation for every run and compares whole directory trees. MakeReference
// stores the tree of an undisturbed run and the list of its operations; the sweeps then disturb
// operation k and let RunAgainAndCompare finish the work. The path must stay the same throughout,
// since it is stored in the configuration and is thus part of what is compared.
class JournalDriverTest : public ::testing::Test {
 protected:
  JournalDriverTest() : root_(base_ / "bbs/") { oldCwd_ = fs::current_path().string(); }
  ~JournalDriverTest() override {
    std::error_code ignored;
    // Leaves the installation before base_ deletes it, as members are destroyed after this body.
    // Clearing the shared header keeps its paths from reaching the next test.
    fs::current_path(oldCwd_, ignored);
    testing::TestHeader().Raw.fill(0);
  }

  std::string DataFile(const std::string& name) const { return root_ + "data/" + name; }

  // Removes the installation and writes it again at data version version.
  void Build(const std::string& version = "1.10 A11") {
    // An earlier call left the working directory inside root_, which is about to be deleted, so
    // the process steps out first.
    fs::current_path("/");
    fs::remove_all(root_);
    fs::create_directories(root_ + "data");
    // The configuration file is opened by its bare name, so the program has to run from the root
    // of the installation.
    fs::current_path(root_);
    RecConfigHeader& h = testing::TestHeader();
    h.Raw.fill(0);
    h.SetDataVersion(version);
    PutString(h.Raw.data(), header_layout::RootPath, root_);
    PutString(h.Raw.data(), header_layout::DataPath, root_ + "data/");
    // The file begins with the same header bytes that the shared header in memory holds, and the
    // rest is zero. Version and paths therefore agree between memory and disk at the start of each
    // run.
    std::string config(5282, '\0');
    std::copy(h.Raw.begin(), h.Raw.end(), config.begin());
    WriteFileBytes(root_ + kConfigFileName, config);
    const std::pair<const char*, std::string> files[] = {
        {"data/general.jlr", std::string(64, '\x11')}, {"data/groups_g.dat", "groups-g-data"},
        {"data/theme.dat", "ThemDefs"},                 {"data/a.scn", "aaaaaAAAAA"},
        {"data/b.scn", "bbbbbBBBBB"},                   {"data/users.dat", "user0001user0002"},
        {"data/fbases.dat", "fbase001fbase002"},        {"data/mbases.dat", "mbase001mbase002mbase003"},
        {"data/servers.dat", "server01"},               {"data/event.dat", "event001event002"},
        {"data/prompts.dat", "prompts"},                {"data/default.bak", "bak"},
        {"data/default.txt", "default prompts"},        {"oldtheme/text/one.txt", "one"},
        {"oldtheme/text/two.txt", "two"},               {"oldtheme/menus/main.mnu", "menu"},
    };
    for (const auto& [name, bytes] : files) WriteFileBytes(root_ + name, bytes);
  }

  static int RunProgram(Platform& platform, const char* parameter = nullptr) {
    // Without a parameter the second entry is null, and the argument count of 1 keeps it from
    // being read.
    const char* argv[] = {"tarpon-update", parameter};
    return RunUpdater(platform, BuildUpgradeChain(StandIns()), parameter ? 2 : 1, argv, testing::TestConsole());
  }

  static ChildRun RunNormally() {
    return RunInChild([](std::string*) { return RunProgram(Posix()); });
  }

  // The tree and output of an uninterrupted run, and the number of its changing operations.
  void MakeReference() {
    // Built afresh so that the counted operations match those of the later runs, each of which
    // starts from the same tree.
    Build();
    ChildRun run = RunInChild([](std::string* report) {
      CrashPlatform counter(Posix());
      int code = RunProgram(counter);
      for (const std::string& kind : counter.Log()) *report += kind + "\n";
      return code;
    });
    ASSERT_EQ(run.ExitCode, 0);
    reference_ = SnapshotTree(root_);
    referenceOutput_ = run.Output;
    // The child sends its operations back as one line each, which are cut apart here. Operation k,
    // counted from 1, ends up in kinds_[k - 1].
    for (size_t start = 0, end; (end = run.Report.find('\n', start)) != std::string::npos; start = end + 1) {
      kinds_.push_back(run.Report.substr(start, end - start));
    }
  }

  // Runs the program again, normally, and compares the tree with the reference.
  std::string RunAgainAndCompare() {
    // Must be looked up before the second run, since that run removes the journal.
    bool pending = FileExists(root_ + kJournalDirName);
    ChildRun again = RunNormally();
    if (again.ExitCode != 0) return "second run ended with " + std::to_string(again.ExitCode) + ": " + again.Output;
    // Reporting a recovery when no journal was there is an error. The reverse case, a journal but
    // no such line, is let through.
    if (!pending && again.Output.find(kRecoveredLine) != std::string::npos) return "recovery without a journal";
    return FirstDifference(reference_, SnapshotTree(root_));
  }

  // Declared before root_, whose initial value is built from it; members are initialised in the
  // order of declaration.
  SweepDir base_;
  std::string root_;
  std::string oldCwd_;
  std::map<std::string, std::string> reference_;
  std::string referenceOutput_;
  std::vector<std::string> kinds_;
};

TEST_F(JournalDriverTest, UninterruptedRunLeavesNoJournalAndPrintsAsBefore) {
  MakeReference();
  EXPECT_FALSE(FileExists(root_ + kJournalDirName));
  EXPECT_FALSE(FileExists(DataFile(kJournalDirName)));
  EXPECT_EQ(referenceOutput_.find(kRecoveredLine), std::string::npos);
  // The stored version is a length byte of 8 and eight characters, nine bytes in all. The literal
  // is split because "\x081" would be read as one longer hex escape.
  EXPECT_EQ(ReadFileBytes(root_ + kConfigFileName).substr(0, 9), std::string("\x08" "1.12 A47", 9));
  // Guards the sweeps, which would pass without testing much if the run made hardly any changes.
  EXPECT_GT(kinds_.size(), 50u);
  EXPECT_NE(std::find(kinds_.begin(), kinds_.end(), "copy"), kinds_.end()) << "the theme copies are made in the kernel";
}

TEST_F(JournalDriverTest, CrashAtEveryChangingOperationThenRunAgainEqualsAnUninterruptedRun) {
  MakeReference();
  int tried = 0, equal = 0;
  for (int k = 1; k <= static_cast<int>(kinds_.size()); k += testing::kSweepStride) {
    for (bool torn : {false, true}) {
      const std::string& kind = kinds_[static_cast<size_t>(k - 1)];
      // An operation can be cut off halfway only if it transfers bytes, so the torn variant is
      // limited to writes and copies.
      if (torn && kind != "write" && kind != "copy") continue;
      Build();
      // Requiring the crash exit code proves that operation k was reached and the run did not
      // simply finish.
      ASSERT_EQ(RunCrashingAt(k, Posix(), [](Platform& p) { return RunProgram(p); }, torn).ExitCode, kCrashExitCode) << "k=" << k;
      std::string difference = RunAgainAndCompare();
      EXPECT_EQ(difference, "") << "crash at operation " << k << (torn ? " (torn write)" : "");
      ++tried;
      equal += difference.empty() ? 1 : 0;
    }
  }
  std::cout << "crash points: " << tried << " tried, " << equal << " equal to the uninterrupted run\n";
}

TEST_F(JournalDriverTest, DiskFullFromEveryOperationThenRunAgainEqualsAnUninterruptedRun) {
  MakeReference();
  int tried = 0, equal = 0;
  for (int k = 1; k <= static_cast<int>(kinds_.size()); k += testing::kSweepStride) {
    Build();
    ChildRun full = RunWithDiskFullFrom(k, Posix(), [](Platform& p) { return RunProgram(p); });
    // A full disk may end the run with 1 after a failed step, or leave it able to finish with 0;
    // any other code would mean that it broke down.
    EXPECT_TRUE(full.ExitCode == 0 || full.ExitCode == 1) << "k=" << k << " " << full.Output;
    // Says that exit code 0 requires the text "Complete!". With code 1 both sides are false and
    // the check passes; with code 0 the right side is true, so the left one needs the text.
    EXPECT_EQ(full.Output.find("Complete!") != std::string::npos && full.ExitCode == 0,
              full.ExitCode == 0) << "k=" << k;
    std::string difference = RunAgainAndCompare();
    EXPECT_EQ(difference, "") << "disk full from operation " << k << "\n" << full.Output;
    ++tried;
    equal += difference.empty() ? 1 : 0;
  }
  std::cout << "disk-full points: " << tried << " tried, " << equal << " equal to the uninterrupted run\n";
}

TEST_F(JournalDriverTest, CrashAtEveryOperationOfARecoveryThenRunAgainEqualsAnUninterruptedRun) {
  MakeReference();
  const int total = static_cast<int>(kinds_.size());
  int tried = 0, equal = 0;
  // Spreads about fifteen first crashes over the run, fewer with a larger stride. With 60
  // operations and stride 1 the step is 4, giving 3, 7, 11 and so on. The max keeps the step from
  // becoming 0, which would loop forever.
  for (int k0 = 3; k0 <= total; k0 += std::max(1, total / 15) * testing::kSweepStride) {
    const std::vector<std::string> differences = testing::CrashEveryOperationOfARecovery(
        k0, Posix(), [this] { Build(); }, [](Platform& p) { return RunProgram(p); }, [this] { return RunAgainAndCompare(); });
    for (size_t r = 0; r < differences.size(); ++r) {
      // Entry r belongs to a second crash at operation r + 1 of the recovery; an empty text means
      // that the final tree equals the reference.
      EXPECT_EQ(differences[r], "") << "crash at " << k0 << ", then at operation " << r + 1 << " of the recovery";
      ++tried;
      equal += differences[r].empty() ? 1 : 0;
    }
  }
  std::cout << "recovery crash points: " << tried << " tried, " << equal << " equal to the uninterrupted run\n";
}

// ---- Behaviour of single runs ----

const char kHead[] =
    "\n"
    "Tarpon BBS Data File Updater v1.12 A48\n"
    "Converts the data files of an installation to the current revision\n"
    "\n";

// Reads the length byte and then that many characters. The cast matters where char is signed, as a
// length above 127 would otherwise turn negative.
std::string StoredVersion(const std::string& root) {
  std::string bytes = ReadFileBytes(root + kConfigFileName);
  return bytes.substr(1, static_cast<unsigned char>(bytes[0]));
}

// Each case starts at the version whose own step touches the failing file, so the very first step
// fails. The tree must then equal the starting tree byte for byte, the stored version must not
// have moved, and a run without faults must reach the end.
TEST_F(JournalDriverTest, WriteErrorRollsTheStepBackAndTheNextRunCompletes) {
  struct Case {
    const char* version;
    const char* failing;  // file whose writes fail
    const char* message;
  };
  const Case cases[] = {
      {"1.12 A37", "users.new", "UNABLE TO WRITE USERS.NEW"},
      {"1.12 A46", "tarpon.dat", "UNABLE TO WRITE TARPON.DAT"},
      {"1.10 A11", "general.jlr", "UNABLE TO WRITE GENERAL.JLR"},  // unexamined step
      {"1.12 A40", "one.txt", "UNABLE TO WRITE ONE.TXT"},          // a copy inside the kernel
  };
  MakeReference();
  for (const Case& c : cases) {
    Build(c.version);
    const auto before = SnapshotTree(root_);
    {
      testing::FaultPlatform fault(Posix());
      fault.FailWritesAfter(c.failing, 1);
      testing::CaptureOutput capture;
      EXPECT_EQ(RunProgram(fault), 1) << c.version;
      EXPECT_NE(capture.Text().find(std::string(c.message) + "\n"), std::string::npos) << capture.Text();
      // The version named is the starting one, since no step was completed.
      EXPECT_NE(capture.Text().find("Stopped at data file version " + std::string(c.version) + ": see the messages above"),
                std::string::npos);
    }
    EXPECT_EQ(FirstDifference(before, SnapshotTree(root_)), "") << c.version << ": the step is undone";
    EXPECT_EQ(StoredVersion(root_), c.version);
    // Keeps the output of the second run out of the test log.
    testing::CaptureOutput quiet;
    EXPECT_EQ(RunProgram(Posix()), 0);
    EXPECT_EQ(StoredVersion(root_), "1.12 A47");
  }
}

// The counterpart to the write errors above: here a conversion itself reports failure while every
// write succeeded. Such a step is not rolled back. The earlier changes of the same step stay on
// disk, only the version does not advance, and the journal must be gone.
TEST_F(JournalDriverTest, FailureTheProgramDescribesKeepsWhatHappened) {
  Build("1.12 A37");
  Conversions c = StandIns();
  // Replaces a conversion that runs after the configuration rewrite and the user records within
  // the step, so both have left traces by the time it fails.
  c[Conversion::FileBaseRecords] = [] { return false; };
  const char* argv[] = {"tarpon-update"};
  testing::CaptureOutput capture;
  EXPECT_EQ(RunUpdater(Posix(), BuildUpgradeChain(c), 1, argv, testing::TestConsole()), 1);
  EXPECT_EQ(StoredVersion(root_), "1.12 A37");
  // Offset 437 is 400 plus tag 37, the mark left by the rewrite.
  EXPECT_EQ(ReadFileBytes(root_ + kConfigFileName)[437], 37) << "the configuration rewrite stays";
  EXPECT_TRUE(FileExists(DataFile("users.new")));
  EXPECT_FALSE(FileExists(root_ + kJournalDirName));
  EXPECT_FALSE(FileExists(DataFile(kJournalDirName)));
}

TEST_F(JournalDriverTest, RecoveryPrintsItsLineAfterTheBannerAndTheRunGoesOn) {
  MakeReference();
  // The first crash point inside a step that has changed files.
  for (int k = 20;; ++k) {
    // Ends the search with a failure instead of looping on when no crash point fits.
    ASSERT_LT(k, static_cast<int>(kinds_.size()));
    Build();
    ASSERT_EQ(RunCrashingAt(k, Posix(), [](Platform& p) { return RunProgram(p); }).ExitCode, kCrashExitCode);
    std::string manifest = ReadFileBytes(root_ + kJournalDirName + "/manifest");
    // A restore entry means there is something to put back, and a manifest without "committed"
    // belongs to an unfinished step. Both are needed for the next run to have a step to roll back
    // and report.
    if (manifest.find("\nrestore ") != std::string::npos && manifest.find("committed") == std::string::npos) break;
  }
  ChildRun again = RunNormally();
  EXPECT_EQ(again.ExitCode, 0);
  // sizeof counts the terminating zero of kHead, so 1 is taken off; the 1 at the end is for the
  // newline after the recovery line.
  EXPECT_EQ(again.Output.substr(0, sizeof kHead - 1 + std::string(kRecoveredLine).size() + 1),
            kHead + std::string(kRecoveredLine) + "\n");
  EXPECT_EQ(FirstDifference(reference_, SnapshotTree(root_)), "");
}

TEST_F(JournalDriverTest, PasswordModeIsJournalled) {
  auto runPassword = [](std::string*) { return RunProgram(Posix(), "password"); };
  Build("1.12 A40");
  // Replaces the 16 bytes that Build wrote by two records of 12 bytes, the size the password
  // conversion reads.
  WriteFileBytes(DataFile("users.dat"), std::string(24, 'u'));
  const auto before = SnapshotTree(root_);
  {
    testing::FaultPlatform fault(Posix());
    fault.FailWritesAfter("users.new", 12);
    testing::CaptureOutput capture;
    EXPECT_EQ(RunProgram(fault, "password"), 1);
    EXPECT_NE(capture.Text().find("UNABLE TO WRITE USERS.NEW"), std::string::npos);
  }
  EXPECT_EQ(FirstDifference(before, SnapshotTree(root_)), "");

  ASSERT_EQ(RunInChild(runPassword).ExitCode, 0);
  // Taken after the failed run was rolled back and the mode was then run without faults. Every
  // crash run below must arrive at this tree.
  const auto reference = SnapshotTree(root_);
  // Counted from the same start as every crash run below.
  Build("1.12 A40");
  WriteFileBytes(DataFile("users.dat"), std::string(24, 'u'));
  ChildRun counted = RunInChild([](std::string* report) {
    CrashPlatform counter(Posix());
    RunProgram(counter, "password");
    *report = std::to_string(counter.Changes());
    return 0;
  });
  const int total = std::stoi(counted.Report);
  for (int k = 1; k <= total; k += testing::kSweepStride) {
    Build("1.12 A40");
    WriteFileBytes(DataFile("users.dat"), std::string(24, 'u'));
    ASSERT_EQ(RunCrashingAt(k, Posix(), [](Platform& p) { return RunProgram(p, "password"); }).ExitCode, kCrashExitCode);
    ASSERT_EQ(RunInChild(runPassword).ExitCode, 0);
    EXPECT_EQ(FirstDifference(reference, SnapshotTree(root_)), "") << "crash at operation " << k;
  }
}

}  // namespace
}  // namespace tarpon
