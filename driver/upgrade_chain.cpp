#include "driver/upgrade_chain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/disk_space.h"
#include "driver/dry_run.h"
#include "driver/start_up.h"
#include "driver/undo_command.h"
#include "files/barrier.h"
#include "support/console.h"
#include "files/file_io.h"
#include "journal/journal.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "platform/platform.h"
#include "crypto/salt_source.h"
#include "support/strings.h"
#include "journal/undo_data.h"

namespace tarpon {
namespace {

// The step's swaps as its definition declares them: the old files erased first, then the new
// ones moved in.
void SwapDataFiles(const RunContext& run, const std::vector<std::string>& erased,
                   const std::vector<DataFileMove>& moved) {
  for (const std::string& name : erased) (void)EraseFile(run.Fs(), run.Paths().DataFile(name));
  for (const DataFileMove& move : moved) {
    (void)MoveFileOver(run.Fs(), run.Paths().DataFile(move.From), run.Paths().DataFile(move.To));
  }
}

bool RequiredFilesPresent(const RunContext& run, const std::vector<RequiredDataFile>& required) {
  for (const RequiredDataFile& file : required) {
    if (PathExists(run.Fs(), run.Paths().DataFile(file.Name))) continue;
    run.Out().PrintLine(file.MissingLine);
    return false;
  }
  return true;
}

}  // namespace

// A step of the table with the procedures of its conversions, in order, and the precondition
// and the swaps it declares.
UpgradeStep Bound(const StepDefinition& definition, const Conversions& c) {
  UpgradeStep step{.Number = definition.Number,
                   .Guards = definition.Guards,
                   .Examined = definition.Examined,
                   .FailureLines = definition.FailureLines,
                   .Stamp = definition.Stamp};
  for (Conversion id : definition.Work) {
    if (!c[id]) {
      std::fprintf(stderr, "tarpon-update: no procedure for %s\n", ConversionName(id));
      std::abort();
    }
    step.Work.push_back({id, c[id]});
  }
  if (!definition.Requires.empty()) {
    step.Precondition = [required = definition.Requires](const RunContext& run) {
      return RequiredFilesPresent(run, required);
    };
  }
  step.Swapped = definition.Erased;
  for (const DataFileMove& move : definition.Moved) {
    step.Swapped.push_back(move.From);
    step.Swapped.push_back(move.To);
  }
  if (!definition.Erased.empty() || !definition.Moved.empty()) {
    step.Finish = [erased = definition.Erased, moved = definition.Moved](const RunContext& run) {
      SwapDataFiles(run, erased, moved);
    };
  }
  return step;
}

UpgradeChain BuildUpgradeChain(const Conversions& c) {
  UpgradeChain chain;
  for (const StepDefinition& definition : UpgradeSteps()) chain.Steps.push_back(Bound(definition, c));
  chain.PasswordMode = Bound(PasswordModeStep(), c);
  return chain;
}

IoStatus StampDataVersion(Files& files, RecConfigHeader& header, const std::string& version) {
  header.SetDataVersion(version);
  // The step's files and directory entries reach the disk before the stamp that declares them
  // done, and the stamp itself before the step is committed; a failed barrier stamps nothing.
  // Under the step's journal the commit is what declares the step done: one barrier then makes
  // the files, their entries and the stamp durable before it.
  if (!files.Undoable()) {
    if (IoStatus status = Barrier(files); !status.ok()) return status;
  }
  FileHandle file(files, kConfigFileName);
  if (OpenRetry(file, 1, kOpenReadWrite).ok()) {
    int32_t done = 0;
    // A failed write of the stamp is the journal's to see.
    (void)WriteRetry(file, header.Raw.data(), static_cast<int32_t>(header_layout::DataVersion.Size), done);
  }
  (void)CloseFile(file);
  return Barrier(files);
}

namespace {

enum class StepResult { Stamped, NotStamped, ProgramEnded };

constexpr const char* kInterruptedLine =
    "Interrupted: the unfinished step was undone; run tarpon-update again to go on";

// A stop signal (Ctrl-C, a termination, a hang-up) was caught: the run ends at its next safe
// point, its unfinished step undone, with the shell's code of the signal (128 + its number).
bool StopSignalled(Platform& p) { return p.StopSignal() != 0; }
int StopExitCode(Platform& p) { return 128 + p.StopSignal(); }

// How a step's work ended: its outcome as the step judges it, and the failed write that ended
// it (reported already), a success when there was none.
struct WorkResult {
  bool Ok = true;
  IoStatus Failure;
};

// Runs one step's work. Not Ok when the work failed (examined steps), a write failed (the
// journal saw it: Failure) or the program must end (exitCode set). A write error that the
// conversion did not report itself (it returned true and no failure) is reported here.
WorkResult RunWork(const UpgradeStep& step, const RunContext& run, const Journal& journal, std::optional<int>& exitCode) {
  for (const StepWork& work : step.Work) work.Run.Announce(run);
  bool allTrue = true;
  for (const StepWork& work : step.Work) {
    // Between two conversions is a safe point: a stop signal ends the step, to be undone.
    if (StopSignalled(run.System())) return {.Ok = false};
    const ConversionResult result = work.Run(run);
    exitCode = result.EndCode;
    if (const IoStatus& failure = journal.FirstFailure(); !failure.ok()) {
      if (result.Ok && result.Failure.ok()) PrintFailure(run.Out(), WriteErrorLine(failure.path()), failure);
      return {.Ok = false, .Failure = failure};
    }
    if (exitCode) return {.Ok = false};
    allTrue = allTrue && result.Ok;
    if (step.Examined && !allTrue) return {.Ok = false};
  }
  if (StopSignalled(run.System())) return {.Ok = false};
  return {.Ok = allTrue || !step.Examined};
}

// The work, the finish and the stamp of a step, under the journal, and the barrier that makes
// all of it durable before the commit. Returns whether the work succeeded as the step judges it,
// and the write failure of the step, printed once: the journal's first one, else the barrier's.
WorkResult RunJournalled(const UpgradeStep& step, const RunContext& run, RecConfigHeader& header, Journal& journal,
                         std::optional<int>& exitCode) {
  // What the step's definition says it changes is saved up front, in one batch: tarpon.dat,
  // which the stamp rewrites in place, and the data files its swaps replace or erase (a new
  // file it moves in is noted as new).
  std::vector<std::string> swapped;
  for (const std::string& name : step.Swapped) swapped.push_back(run.Paths().DataFile(name));
  PreserveFiles(run.Fs(), swapped, false);
  if (!step.Stamp.empty()) PreserveFiles(run.Fs(), {kConfigFileName}, true);
  const WorkResult work = RunWork(step, run, journal, exitCode);
  if (!work.Failure.ok()) return work;
  if (work.Ok && step.Finish) step.Finish(run);
  // A barrier that failed once fails again: the last one finds every failure of the step.
  IoStatus barrier;
  if (work.Ok && journal.FirstFailure().ok() && !step.Stamp.empty()) barrier = StampDataVersion(run.Fs(), header, step.Stamp);
  if (journal.FirstFailure().ok() && barrier.ok()) barrier = Barrier(run.Fs());
  // A barrier runs only while the journal has seen no failure, so a failed barrier is the
  // step's first failure; it names the file as the step wrote it, before a rename.
  IoStatus failure = barrier.ok() ? journal.FirstFailure() : barrier;
  if (!failure.ok()) PrintFailure(run.Out(), WriteErrorLine(failure.path()), failure);
  return {.Ok = work.Ok, .Failure = failure};
}

// Undoes a step whose writes failed; the in-memory header goes back with the files. A step
// that cannot be undone ends the program: its journal is undone at the next start.
StepResult Undo(Console& out, const UpgradeStep& step, Journal& journal, RecConfigHeader& header,
                const RecConfigHeader& before, std::optional<int>& exitCode) {
  // The undo makes its own changes durable; what the step left noted goes with the step's files.
  header = before;
  if (!journal.RollBack()) {
    out.EndOpenLine();
    out.PrintLine("UNABLE TO UNDO THE FAILED STEP, RUN THE PROGRAM AGAIN");
    exitCode = 1;
    return StepResult::ProgramEnded;
  }
  if (exitCode) return StepResult::ProgramEnded;
  for (const std::string& line : step.FailureLines) out.PrintLine(line);
  return StepResult::NotStamped;
}

// What every step of a run shares: the configuration header the run loaded from tarpon.dat
// (which only its stamps change, and an undone step puts back), the console, the password salts
// and workers, and where the committed journals go (into the run's undo data, or into the trash).
struct RunShared {
  RecConfigHeader& Header;
  Console& Out;
  SaltSource& Salts;
  unsigned PasswordJobs = 0;
  CommittedJournals* Journals = nullptr;
  UndoKeeper* Keeper = nullptr;  // the undo data, when the run keeps it
  RunMemory* Memory = nullptr;   // what the steps keep for the later ones
};

// Runs a step under a rollback journal: it completes and is committed, or a write error rolls
// all of it back and it is not stamped. Failures the program describes itself (a conversion
// returning false, a requested end) commit what happened.

StepResult RunStep(Platform& platform, const UpgradeStep& step, const RunShared& shared, std::optional<int>& exitCode) {
  Console& out = shared.Out;
  if (step.Precondition) {
    Files files(platform);
    if (!step.Precondition(RunContext(Installation(shared.Header), files, out, shared.Salts, shared.PasswordJobs))) {
      exitCode = 1;
      return StepResult::ProgramEnded;
    }
  }
  const RecConfigHeader before = shared.Header;
  Journal journal(platform, shared.Journals);
  if (!journal.Begin(before.DataVersion())) {
    out.PrintLine(WriteErrorLine(kJournalDirName));
    return StepResult::NotStamped;
  }
  // Every call of the step goes through its journal, and its barriers cover what it noted.
  Files files(journal, true);
  const RunContext run(Installation(shared.Header), files, out, shared.Salts, shared.PasswordJobs, shared.Memory);
  const WorkResult work = RunJournalled(step, run, shared.Header, journal, exitCode);
  if (StopSignalled(platform)) {
    const int code = StopExitCode(platform);
    exitCode = code;
    Undo(out, step, journal, shared.Header, before, exitCode);
    if (exitCode == code) {
      out.EndOpenLine();
      out.PrintLine(kInterruptedLine);
    }
    return StepResult::ProgramEnded;
  }
  if (!work.Failure.ok()) return Undo(out, step, journal, shared.Header, before, exitCode);
  if (shared.Keeper != nullptr) shared.Keeper->NextStep(before.DataVersion(), shared.Header.DataVersion());
  if (!journal.Commit(shared.Header.DataVersion())) {
    out.EndOpenLine();
    PrintFailure(out, WriteErrorLine(kJournalDirName), journal.FirstFailure());
    return Undo(out, step, journal, shared.Header, before, exitCode);
  }
  if (shared.Keeper != nullptr && !journal.HandedOver()) {
    // The step is done and its journal committed, but not in the undo data yet: the next
    // start moves it in. No step may begin before, or its journal would take that one's place.
    out.EndOpenLine();
    out.PrintLine(WriteErrorLine(kUndoDirName));
    exitCode = 1;
    return StepResult::ProgramEnded;
  }
  if (exitCode) return StepResult::ProgramEnded;
  if (!work.Ok) {
    for (const std::string& line : step.FailureLines) out.PrintLine(line);
    return StepResult::NotStamped;
  }
  return StepResult::Stamped;
}

bool Matches(const UpgradeStep& step, const std::string& version) { return StartsStep(step.Guards, version); }

}  // namespace

void PrintBanner(Console& out) {
  out.PrintLine();
  out.PrintLine(kProgramBanner);
  out.PrintLine(kProgramNotice);
  out.PrintLine();
}

namespace {

// The closing block; its first line says whether the data files reached the latest revision.
void PrintClosingBlock(Console& out, const std::string& version) {
  out.PrintLine();
  if (version == LatestVersion) {
    out.PrintLine("Complete!");
  } else {
    out.PrintLine("Stopped at data file version " + version + ": see the messages above");
  }
  out.PrintLine();
  out.PrintLine("NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform");
  out.PrintLine("      additional steps depending on the version you are upgrading from.");
}

// Loads the header from tarpon.dat. Returns 0, or the exit code after printing why not.
int LoadConfigHeader(Platform& platform, Console& out, RecConfigHeader& header) {
  Files files(platform);
  FileHandle file(files, kConfigFileName);
  if (!OpenRetry(file, 1, kOpenReadWrite).ok()) {
    out.PrintLine("Error opening TARPON.DAT run this in root Tarpon directory");
    return 1;
  }
  header.Raw.fill(0);
  int32_t done = 0;
  (void)ReadRetry(file, header.Raw.data(), static_cast<int32_t>(header.Raw.size()), done);
  (void)CloseFile(file);
  if (done < static_cast<int32_t>(header_layout::kSize)) {
    out.PrintLine("TARPON.DAT is too short to be a configuration file");
    return 1;
  }
  return CheckInstallationPaths(platform, out, header);
}

// Settles the journal a stopped run left, and the undo data that its run keeps. Returns 0, or
// the exit code after printing why the run cannot go on.
int RecoverInterruptedStep(Platform& platform, Console& out) {
  std::string refusal, root;
  // Without the root's own path no journal can be found or trusted: say so, and speak of no
  // journal that may not exist.
  if (int r = platform.RealPath(".", &root); r != 0) {
    out.PrintLine("Cannot find the path of the installation root (the current directory): " + std::string(std::strerror(-r)));
    return 1;
  }
  std::vector<std::string> restored;
  const RecoveryResult result = RecoverJournal(platform, &refusal, &restored);
  switch (result) {
    case RecoveryResult::RolledBack:
    case RecoveryResult::Committed:
    case RecoveryResult::NoJournal:
    case RecoveryResult::Discarded:
      // The paths a roll-back put back are as the last committed step left them, in new inodes.
      if (SettleUndoData(platform, root, restored) != 0) {
        out.PrintLine(WriteErrorLine(kUndoDirName));
        return 1;
      }
      if (result == RecoveryResult::RolledBack) out.PrintLine(kRecoveredLine);
      return 0;
    case RecoveryResult::Failed:
      out.PrintLine("UNABLE TO UNDO THE INTERRUPTED STEP, SEE " + UpperText(kJournalDirName));
      return 1;
    case RecoveryResult::Refused:
      out.PrintLine("Refusing the journal of an interrupted run: " + refusal);
      return 1;
  }
  return 1;
}

// Handles --help, --version and usage errors. Returns the exit code, or nothing for a run.
std::optional<int> AnswerCommandLine(Console& out, const CommandLine& line) {
  switch (line.What) {
    case CommandLine::Action::Help:
      out.Print(UsageText());
      return 0;
    case CommandLine::Action::Version:
      out.PrintLine(kProgramVersionLine);
      return 0;
    case CommandLine::Action::UsageError:
      out.PrintErrorLine("tarpon-update: " + line.Error);
      out.PrintErrorLine("Try 'tarpon-update --help'.");
      return 2;
    case CommandLine::Action::Run:
    case CommandLine::Action::Undo:
    case CommandLine::Action::ForgetUndo:
      break;
  }
  return std::nullopt;
}

// A start-up check that refused the run: its line, the last one printed, also goes to standard
// error when standard output is not a terminal. Returns code.
int StartRefused(Console& out, int code) {
  out.RepeatLastLineAsError("tarpon-update");
  return code;
}

bool OnAnyStep(const UpgradeChain& chain, const std::string& version) {
  for (const UpgradeStep& step : chain.Steps) {
    if (Matches(step, version)) return true;
  }
  return false;
}

// The closing block's last line when the run kept undo data: how much, that it holds the old
// passwords, and how to remove it.
void PrintUndoDataLine(Platform& platform, const RunShared& shared) {
  std::string root;
  if (shared.Keeper == nullptr || !shared.Keeper->Kept() || platform.RealPath(".", &root) != 0) return;
  shared.Out.PrintLine("Undo data: " + MegabytesText(UndoDataBytes(platform, root)) + " in " + kUndoDirName +
                       "/, with the old files (plain-text passwords included): tarpon-update --forget-undo removes it");
}

// The steps from the stored version on, then the closing block. Returns the exit code.
int RunChain(Platform& platform, const UpgradeChain& chain, const RunShared& shared) {
  Console& out = shared.Out;
  const std::string stored = shared.Header.DataVersion();
  if (!OnAnyStep(chain, stored)) {
    out.PrintLine("Data file version " + stored + " is not one this program converts from; nothing was changed");
    return StartRefused(out, 1);
  }
  if (CheckFreeSpace(platform, out, shared.Keeper != nullptr) != 0) return StartRefused(out, 1);
  std::optional<int> exitCode;
  for (const UpgradeStep& step : chain.Steps) {
    if (!Matches(step, shared.Header.DataVersion())) continue;
    if (StopSignalled(platform)) {
      out.PrintLine(kInterruptedLine);
      return StopExitCode(platform);
    }
    if (RunStep(platform, step, shared, exitCode) == StepResult::ProgramEnded) {
      // An end inside a step that leaves the data short of the latest revision is no success.
      int code = exitCode.value_or(1);
      return code == 0 && shared.Header.DataVersion() != LatestVersion ? 1 : code;
    }
  }
  PrintClosingBlock(out, shared.Header.DataVersion());
  PrintUndoDataLine(platform, shared);
  return shared.Header.DataVersion() == LatestVersion ? 0 : 1;
}

int RunFromStoredVersion(Platform& platform, const UpgradeChain& chain, const CommandLine& line, const RunShared& shared);

// Everything after the banner, under the run's lock.
int RunLocked(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out) {
  if (int code = RunAsInstallationOwner(platform, out); code != 0) return StartRefused(out, code);
  const DirectoryHandleScope handles(platform);
  RunLock lock(platform);
  if (int code = lock.Acquire(out); code != 0) return StartRefused(out, code);
  if (int code = RecoverInterruptedStep(platform, out); code != 0) return StartRefused(out, code);
  if (line.What == CommandLine::Action::Undo) return UndoLastRun(platform, out, line.Force);
  if (line.What == CommandLine::Action::ForgetUndo) return ForgetUndo(platform, out);
  if (UndoUnfinished(platform, out)) return StartRefused(out, 1);
  RecConfigHeader header;
  if (int code = LoadConfigHeader(platform, out, header); code != 0) return StartRefused(out, code);
  // Committed steps leave their journals as the run's undo data, or to be removed in the
  // background; the run ends when they are gone.
  JournalTrash trash(platform);
  UndoKeeper keeper(platform, trash, static_cast<int64_t>(platform.FromLocal(platform.Now())));
  keeper.Open(header.DataVersion());
  SaltSource salts(platform);
  RunMemory memory;
  const RunShared shared{.Header = header,
                         .Out = out,
                         .Salts = salts,
                         .PasswordJobs = line.Jobs,
                         .Journals = line.KeepUndo ? static_cast<CommittedJournals*>(&keeper) : &trash,
                         .Keeper = line.KeepUndo ? &keeper : nullptr,
                         .Memory = &memory};
  const int code = RunFromStoredVersion(platform, chain, line, shared);
  if (keeper.Finish(header.DataVersion() == LatestVersion) != 0) {
    out.PrintLine(WriteErrorLine(kUndoDirName));
    return 1;
  }
  return code;
}

// The run proper, from the version lines on.
int RunFromStoredVersion(Platform& platform, const UpgradeChain& chain, const CommandLine& line, const RunShared& shared) {
  Console& out = shared.Out;
  out.PrintLine("Current data file version.....: v" + shared.Header.DataVersion());
  out.PrintLine(std::string("Latest data file revision is..: v") + LatestVersion);
  out.PrintLine();

  if (UpperText(line.Parameter) == "PASSWORD" && Matches(chain.PasswordMode, shared.Header.DataVersion())) {
    std::optional<int> exitCode;
    StepResult result = RunStep(platform, chain.PasswordMode, shared, exitCode);
    return exitCode.value_or(result == StepResult::Stamped ? 0 : 1);
  }
  if (shared.Header.DataVersion() == LatestVersion) {
    out.PrintLine("No actions to take, your data files are up to date");
    return 0;
  }
  return RunChain(platform, chain, shared);
}

}  // namespace

int RunInstallation(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out) {
  return RunLocked(platform, chain, line, out);
}

int RunUpdater(Platform& platform, const UpgradeChain& chain, int argc, const char* const* argv, Console& out) {
  const CommandLine line = ParseCommandLine(argc, argv);
  if (std::optional<int> code = AnswerCommandLine(out, line)) return *code;
  platform.IgnoreBrokenPipe();
  platform.CatchStopSignals(true);
  PrintBanner(out);
  if (line.DryRun) return RunDryRun(platform, chain, line, out);
  return RunLocked(platform, chain, line, out);
}

}  // namespace tarpon
