#include "driver/upgrade_chain.h"

#include "driver/config_header.h"
#include "support/barrier.h"
#include "support/console.h"
#include "support/file_io.h"
#include "support/journal.h"
#include "support/platform.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// Adds a conversion to a step's work unless it does not exist.
void Add(std::vector<StepWork>& work, const char* name, const std::function<bool()>& run) {
  if (run) work.push_back({name, run});
}

void Add(std::vector<StepWork>& work, const char* name, const std::function<void()>& run) {
  if (run) work.push_back({name, [run] { run(); return true; }});
}

void EraseData(const char* name) { EraseFile(DataPath() + name); }

void MoveData(const char* from, const char* to) { MoveFileOver(DataPath() + from, DataPath() + to); }

// The five record files of the 1.12 A37 step: old files erased, then the new ones moved in.
void SwapRecordFiles() {
  static const char* const kBases[] = {"fbases", "mbases", "users", "event", "servers"};
  for (const char* base : kBases) EraseData((std::string(base) + ".dat").c_str());
  for (const char* base : kBases) {
    MoveData((std::string(base) + ".new").c_str(), (std::string(base) + ".dat").c_str());
  }
}

bool PromptFilePresent() {
  if (PathExists(DataPath() + "prompts.dat")) return true;
  PrintLine("Copy prompts.dat as detailed in upgrade instructions");
  return false;
}

}  // namespace

UpgradeChain BuildUpgradeChain(const Conversions& c) {
  UpgradeChain chain;
  UpgradeStep s1{1, {"1.10 A11"}, {}, {}, false, {}, {}, "1.12 A3"};
  Add(s1.Work, "UpdateLastReadPointers", c.UpdateLastReadPointers);
  Add(s1.Work, "UpdateGroupDataA11", c.UpdateGroupDataA11);
  Add(s1.Work, "CreateFileListIndexes", c.CreateFileListIndexes);

  UpgradeStep s2{2, {"1.12 A3"}, {}, {}, false, {}, {}, "1.12 A19"};
  Add(s2.Work, "ConvertThemeDefinitions", c.ConvertThemeDefinitions);

  UpgradeStep s3{3, {"1.12 A19"}, {}, {}, true,
                 {"An error occured during conversion.", "You may need to delete *.scn in the DATA directory",
                  "and MSGS directory"},
                 {}, "1.12 A37"};
  Add(s3.Work, "UpdateScanSettings", c.UpdateScanSettings);

  UpgradeStep s4{4, {"1.12 A37"}, {}, {}, true, {}, SwapRecordFiles, "1.12 A39"};
  Add(s4.Work, "UpdateConfigA37", c.UpdateConfigA37);
  Add(s4.Work, "UpdateUserRecords", c.UpdateUserRecords);
  Add(s4.Work, "UpdateFileBaseRecords", c.UpdateFileBaseRecords);
  Add(s4.Work, "UpdateMessageBaseRecords", c.UpdateMessageBaseRecords);
  Add(s4.Work, "UpdateServerRecords", c.UpdateServerRecords);
  Add(s4.Work, "UpdateEventRecords", c.UpdateEventRecords);

  auto moveUsers = [] { MoveData("users.new", "users.dat"); };
  UpgradeStep s5{5, {"1.12 A39"}, {}, {}, true, {}, moveUsers, "1.12 A40"};
  Add(s5.Work, "UpdateUserPasswords", c.UpdateUserPasswords);
  Add(s5.Work, "UpdateConfigA39", c.UpdateConfigA39);

  UpgradeStep s6{6, {"1.12 A40", "1.12 A43"}, PromptFilePresent, {}, false, {},
                 [] { EraseData("default.bak"); }, "1.12 A44"};
  Add(s6.Work, "MigrateThemes", c.MigrateThemes);

  UpgradeStep s7{7, {"1.12 A44"}, {}, {}, false, {}, {}, "1.12 A46"};
  Add(s7.Work, "UpdateConfigAndGroupsA44", c.UpdateConfigAndGroupsA44);

  UpgradeStep s8{8, {"1.12 A46"}, {}, {}, true, {}, {}, "1.12 A47"};
  Add(s8.Work, "UpdateConfigA46", c.UpdateConfigA46);

  chain.Steps = {s1, s2, s3, s4, s5, s6, s7, s8};
  chain.PasswordMode = UpgradeStep{0, {"1.12 A40"}, {}, {}, true, {}, moveUsers, ""};
  Add(chain.PasswordMode.Work, "UpdateUserPasswords", c.UpdateUserPasswords);
  return chain;
}

void StampDataVersion(const std::string& version) {
  ConfigHeader().SetDataVersion(version);
  // The step's files and directory entries reach the disk before the stamp that declares them
  // done, and the stamp itself before the step is committed; a failed barrier stamps nothing.
  if (!Barrier()) return;
  FileHandle file(kConfigFileName);
  if (OpenRetry(file, 1, kOpenReadWrite)) {
    int32_t done = 0;
    WriteRetry(file, ConfigHeader().Raw.data(), static_cast<int32_t>(header_layout::DataVersion.Size), done);
  }
  CloseFile(file);
  (void)Barrier();
}

namespace {

enum class StepResult { Stamped, NotStamped, ProgramEnded };

// "UNABLE TO WRITE " and the upper-cased file name of path.
std::string WriteErrorLine(const std::string& path) {
  std::string name = StripTrailing(path, '/');
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return "UNABLE TO WRITE " + UpperText(name);
}

// A write of the step failed: the journal saw it, or a barrier could not make it durable.
bool WriteFailed(const Journal& journal) { return journal.WriteFailed() || !BarrierFailedPath().empty(); }

const std::string& FailedWritePath(const Journal& journal) {
  return journal.WriteFailed() ? journal.FailedPath() : BarrierFailedPath();
}

// Runs one step's work. Returns false when the work failed (examined steps), a write failed
// (the journal saw it), or the program must end (exitCode set). A write error that the
// conversion did not report itself is reported here.
bool RunWork(const UpgradeStep& step, const Journal& journal, std::optional<int>& exitCode) {
  bool allTrue = true;
  for (const StepWork& work : step.Work) {
    bool ok = work.Run();
    if (WriteFailed(journal)) {
      if (ok) PrintLine(WriteErrorLine(FailedWritePath(journal)));
      exitCode = ProgramEndRequested();
      return false;
    }
    if ((exitCode = ProgramEndRequested())) return false;
    allTrue = allTrue && ok;
    if (step.Examined && !allTrue) return false;
  }
  return allTrue || !step.Examined;
}

// Installs a platform in the seam while it lives.
class UsePlatform {
 public:
  explicit UsePlatform(Platform& p) : previous_(SetPlatform(&p)) {}
  ~UsePlatform() { SetPlatform(previous_); }
  UsePlatform(const UsePlatform&) = delete;
  UsePlatform& operator=(const UsePlatform&) = delete;

 private:
  Platform* previous_;
};

// The work, the finish and the stamp of a step, under the journal, and the barrier that makes
// all of it durable before the commit. Returns whether the work succeeded as the step judges it.
bool RunJournalled(const UpgradeStep& step, Journal& journal, std::optional<int>& exitCode) {
  UsePlatform use(journal);
  const bool ok = RunWork(step, journal, exitCode);
  if (ok && step.Finish) step.Finish();
  if (ok && !WriteFailed(journal) && !step.Stamp.empty()) StampDataVersion(step.Stamp);
  const bool failed = WriteFailed(journal);
  if (!failed && Barrier()) return ok;
  // A failed work step has printed its own write error.
  if (ok || !failed) PrintLine(WriteErrorLine(FailedWritePath(journal)));
  return ok;
}

// Undoes a step whose writes failed; the in-memory header goes back with the files. A step
// that cannot be undone ends the program: its journal is undone at the next start.
StepResult Undo(Journal& journal, const RecConfigHeader& before, std::optional<int>& exitCode) {
  ConfigHeader() = before;
  // The undo makes its own changes durable; what the step left noted is gone with it.
  ForgetNotedChanges();
  ClearBarrierFailure();
  if (!journal.RollBack()) {
    PrintLine("UNABLE TO UNDO THE FAILED STEP, RUN THE PROGRAM AGAIN");
    exitCode = 1;
    return StepResult::ProgramEnded;
  }
  return exitCode ? StepResult::ProgramEnded : StepResult::NotStamped;
}

// Runs a step under a rollback journal: it completes and is committed, or a write error rolls
// all of it back and it is not stamped. Failures the program describes itself (a conversion
// returning false, a requested end) commit what happened.
StepResult RunStep(const UpgradeStep& step, std::optional<int>& exitCode) {
  if (step.Precondition && !step.Precondition()) {
    exitCode = 1;
    return StepResult::ProgramEnded;
  }
  const RecConfigHeader before = ConfigHeader();
  ClearBarrierFailure();
  Journal journal(Sys());
  if (!journal.Begin(DataPath(), before.DataVersion())) {
    PrintLine(WriteErrorLine(kJournalDirName));
    return StepResult::NotStamped;
  }
  bool ok = RunJournalled(step, journal, exitCode);
  if (WriteFailed(journal) || !journal.Commit()) return Undo(journal, before, exitCode);
  if (exitCode) return StepResult::ProgramEnded;
  if (!ok) {
    for (const std::string& line : step.FailureLines) PrintLine(line);
    return StepResult::NotStamped;
  }
  return StepResult::Stamped;
}

bool Matches(const UpgradeStep& step, const std::string& version) {
  for (const std::string& guard : step.Guards) {
    if (guard == version) return true;
  }
  return false;
}

void PrintBanner() {
  PrintLine();
  PrintLine(kProgramBanner);
  PrintLine(kProgramNotice);
  PrintLine();
}

void PrintClosingBlock() {
  PrintLine();
  PrintLine("Complete!");
  PrintLine();
  PrintLine("NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform");
  PrintLine("      additional steps depending on the version you are upgrading from.");
}

// Loads the header from tarpon.dat. Returns 0, or the exit code after printing why not.
int LoadConfigHeader() {
  FileHandle file(kConfigFileName);
  if (!OpenRetry(file, 1, kOpenReadWrite)) {
    PrintLine("Error opening TARPON.DAT run this in root Tarpon directory");
    return 1;
  }
  RecConfigHeader& header = ConfigHeader();
  header.Raw.fill(0);
  int32_t done = 0;
  ReadRetry(file, header.Raw.data(), static_cast<int32_t>(header.Raw.size()), done);
  CloseFile(file);
  if (done < static_cast<int32_t>(header_layout::kSize)) {
    PrintLine("TARPON.DAT is too short to be a configuration file");
    return 1;
  }
  return 0;
}

// Settles the journal a stopped run left. Returns 0, or the exit code after printing why the
// run cannot go on.
int RecoverInterruptedStep() {
  switch (RecoverJournal()) {
    case RecoveryResult::RolledBack:
      PrintLine(kRecoveredLine);
      return 0;
    case RecoveryResult::Failed:
      PrintLine("UNABLE TO UNDO THE INTERRUPTED STEP, SEE " + UpperText(kJournalLocatorName));
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int RunUpdater(const UpgradeChain& chain, int argc, const char* const* argv) {
  ClearProgramEnd();
  PrintBanner();
  if (int code = RecoverInterruptedStep(); code != 0) return code;
  if (int code = LoadConfigHeader(); code != 0) return code;
  // Committed steps leave their journals to be removed in the background; the run ends when
  // they are gone.
  JournalTrash trash(DataPath());
  PrintLine("Current data file version.....: v" + ConfigHeader().DataVersion());
  PrintLine(std::string("Latest data file revision is..: v") + LatestVersion);
  PrintLine();

  std::string parameter = argc > 1 ? UpperText(argv[1]) : std::string();
  std::optional<int> exitCode;
  if (parameter == "PASSWORD" && Matches(chain.PasswordMode, ConfigHeader().DataVersion())) {
    RunStep(chain.PasswordMode, exitCode);
    return exitCode.value_or(0);
  }
  if (ConfigHeader().DataVersion() == LatestVersion) {
    PrintLine("No actions to take, your data files are up to date");
    return 0;
  }
  for (const UpgradeStep& step : chain.Steps) {
    if (!Matches(step, ConfigHeader().DataVersion())) continue;
    if (RunStep(step, exitCode) == StepResult::ProgramEnded) return exitCode.value_or(1);
  }
  PrintClosingBlock();
  return 0;
}

}  // namespace tarpon
