#include "preflight/preflight.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>
#include <cerrno>

#include "preflight/check_context.h"
#include "preflight/plans.h"
#include "preflight/verify.h"
#include "convert/base_layouts.h"
#include "installation/config_header.h"
#include "installation/installation_owner.h"
#include "installation/upgrade_steps.h"
#include "files/file_io.h"
#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "support/record.h"
#include "journal/undo_data.h"
#include "theme/path_guard.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "theme/installation_trees.h"

namespace tarpon {
namespace {

// Reads the header of tarpon.dat. False (report.Error set) when the check cannot run.
bool LoadHeader(Files& files, const std::string& path, RecConfigHeader& header, CheckReport& report) {
  struct stat st;
  if (files.System().Stat(path, &st) != 0) {
    report.Error = path + " does not exist: give the directory that holds tarpon.dat";
    return false;
  }
  if (S_ISDIR(st.st_mode) || files.System().Access(path, R_OK) != 0) {
    report.Error = path + " cannot be read";
    return false;
  }
  FileHandle file(files, path);
  int32_t done = 0;
  header.Raw.fill(0);
  if (!OpenRetry(file, 1, kOpenRead).ok() ||
      !ReadRetry(file, header.Raw.data(), static_cast<int32_t>(header.Raw.size()), done).ok()) {
    report.Error = path + " cannot be read";
    return false;
  }
  (void)CloseFile(file);
  report.ConfigSize = st.st_size;
  if (done < static_cast<int32_t>(header_layout::kSize)) {
    report.Error = path + " is too short to be a configuration file";
    return false;
  }
  return true;
}

// The journal an interrupted run left in the installation root, as recovery would judge it.
void CheckJournal(CheckContext& context) {
  const std::string journal = context.Resolve(kJournalDirName);
  std::string refusal;
  switch (InspectJournal(context.System(), context.Resolve("."), &refusal)) {
    case RecoveryResult::NoJournal:
    case RecoveryResult::Discarded:
      return;
    case RecoveryResult::Committed:
      context.Note(journal + " holds a step that an interrupted run completed: the next run first moves it into "
                             "the undo data");
      return;
    case RecoveryResult::Refused:
      context.Problem("journal", journal,
                      "a run would refuse the journal of an interrupted run and stop (\"Refusing the journal of an "
                      "interrupted run\"): " + refusal);
      return;
    case RecoveryResult::Failed:
      context.Problem("journal", journal,
                      journal + " cannot be read or is damaged: a run would stop (\"UNABLE TO UNDO THE INTERRUPTED STEP\")");
      return;
    case RecoveryResult::RolledBack:
      context.Problem("journal", journal,
                      journal + " was left by an interrupted run: the next run first undoes that run's "
                                "unfinished step; back up the installation with the journal as it is");
      return;
  }
}

// What to write into a copied installation's header: the root path naming here, and the data
// path moved along with it when it lay below the old root.
std::string PathsToFix(const std::string& root, const std::string& data, const std::string& here) {
  const std::string newRoot = WithTrailingSlash(here);
  std::string text = "set its root path to " + newRoot;
  if (!root.empty() && data.rfind(root, 0) == 0) {
    text += " and its data path to " + newRoot + data.substr(root.size()) + " (now " + data + ")";
  } else {
    text += " and check its data path " + data;
  }
  return text;
}

// A run refuses a header whose paths hold a NUL byte or whose root path names another directory.
// False for the second: the header's paths lead to another installation (the original of a
// copy), whose files say nothing about this one.
bool CheckHeaderPaths(CheckContext& context, const RecConfigHeader& header, const std::string& config) {
  const std::string root = header.RootPath(), data = header.DataPath();
  if (root.find('\0') != std::string::npos || data.find('\0') != std::string::npos) {
    context.Problem("path", config,
                    config + " holds a root or data path that is not a valid path: a run would stop "
                             "(\"TARPON.DAT holds a root or data path that is not a valid path\")");
    return true;
  }
  std::string here, there;
  if (context.System().RealPath(context.Resolve("."), &here) != 0) return true;
  if (context.System().RealPath(context.Resolve(root.empty() ? "." : root), &there) != 0 || there != here) {
    context.Problem("path", config,
                    "the root path " + root + " of " + config + " does not name " + here +
                        ": a run there would stop (\"TARPON.DAT belongs to the installation at " + root +
                        ": run this program there\"); if this is a copy, " + PathsToFix(root, data, here));
    return false;
  }
  return true;
}

// Base records whose path or file name holds a NUL byte: a run treats their files as missing.
// The early steps (up to 1.12 A37) are the ones that take file names from base records.
void CheckBaseRecordPaths(CheckContext& context, const std::string& version) {
  static const char* const kLegacy[] = {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37"};
  const bool legacy = std::find(std::begin(kLegacy), std::end(kLegacy), version) != std::end(kLegacy);
  struct BaseFile {
    const char* name;
    uint32_t size;
    std::vector<Field> fields;
  };
  // Later steps take no file name from a base record.
  if (!legacy) return;
  const BaseFile files[] = {
      {"mbases.dat", legacy_message_area::kSize, {legacy_message_area::Path, legacy_message_area::FileName}},
      {"fbases.dat", legacy_file_area::kSize, {legacy_file_area::FileName}},
  };
  for (const BaseFile& f : files) {
    const std::string path = context.DataFile(f.name);
    FileHandle file(context.Fs(), path);
    if (!OpenRetry(file, f.size, kOpenRead).ok()) continue;
    std::vector<uint8_t> record(f.size);
    for (int64_t n = 1; ReadOneRetry(file, record.data()).ok(); ++n) {
      for (const Field& field : f.fields) {
        if (GetString(record.data(), field).find('\0') == std::string::npos) continue;
        context.Problem("path", path,
                        "record " + IntToText(n) + " of " + path +
                            " holds a path with a NUL byte, which names no file: a run treats that base's files as missing");
        break;
      }
    }
    (void)CloseFile(file);
  }
}

// Whom a run started by root would work as, from the same walk the run makes: the account it
// would switch to, or why it would refuse, and a directory that account cannot reach.
void CheckOwner(CheckContext& context, const std::string& directory) {
  if (context.System().EffectiveUser() != 0) return;
  const OwnerWalk walk = WalkInstallationTrees(context.System(), directory);
  if (walk.Refused()) {
    context.Problem("owner", walk.RefusedPath(), "a run started by root would stop (\"" + walk.Refusal() + "\")");
    return;
  }
  if (walk.Owner() == 0) return;
  const std::string unreachable = UnreachableLineFor(context.System(), walk.Owner(), walk.Group(), walk.Directories());
  if (!unreachable.empty()) {
    context.Problem("owner", "", "a run started by root would stop (\"" + unreachable + "\")");
    return;
  }
  context.Note("a run started by root works with the rights of the installation's owner (\"" +
               RunningAsLine(walk.OwnerName()) + "\")");
}

// True when a run holds the lock of the installation now: the run keeps an exclusive lock on
// the file from before its recovery to its end, so a shared one is refused while it works. The
// file is only opened for reading, and only when it exists; the test lock is let go at once.
bool RunIsWorking(Files& files, const std::string& lock) {
  if (!PathExists(files, lock)) return false;
  const int fd = files.System().Open(lock, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const int locked = files.System().Lock(fd, LOCK_SH | LOCK_NB);
  if (locked == 0) (void)files.System().Lock(fd, LOCK_UN);
  (void)files.System().Close(fd);
  return locked == -EWOULDBLOCK;
}

// What a run needs before its first step: no other run at work, tarpon.dat writable, the data
// directory, no journal.
// ownPaths: the header's paths belong to this installation, so its data directory is looked at.
void CheckStart(CheckContext& context, const std::string& config, bool ownPaths) {
  const std::string lock = context.Resolve(kRunLockName);
  const bool running = RunIsWorking(context.Fs(), lock);
  if (running) {
    context.Problem("running", lock,
                    "a run is working on this installation now (it holds " + lock +
                        "): wait until it ends, then check again; this report shows the files as they are "
                        "in the middle of that run");
  }
  if (context.System().Access(config, R_OK | W_OK) != 0) {
    context.Problem("access", config,
                    config + " cannot be opened for reading and writing: a run would retry for 3 seconds "
                             "and then stop (\"Error opening TARPON.DAT\")");
  }
  const std::string data = context.Data();
  if (ownPaths && !IsDirectory(context.Fs(), data)) {
    context.Problem("missing", data, "the data directory " + data + " does not exist");
  }
  const std::string journal = context.Resolve(kJournalDirName);
  if (running && PathExists(context.Fs(), journal)) {
    context.Note(journal + " is the journal of the run working now");
  } else {
    CheckJournal(context);
  }
}

void CheckStep(CheckContext& context, const StepDefinition& step, const std::string& from, CheckReport& report) {
  CheckedStep checked{step.Number, from, step.Stamp, {}};
  context.BeginStep(step);
  context.Sync(kSyncsPerStep);
  for (Conversion id : step.Work) {
    CheckedConversion conversion{ConversionName(id), ConversionTitle(id), {}};
    PlanOf(id)(context, conversion);
    checked.Conversions.push_back(conversion);
  }
  // The stamp changes tarpon.dat in place, so the step's journal keeps a copy of it.
  const std::string journal = context.Resolve(ShortCat({kJournalDirName, "/", kConfigFileName}));
  const int64_t configBytes = context.Facts(context.Resolve(kConfigFileName)).Size;
  context.Use(journal, configBytes);
  context.ReleaseAtStepEnd(journal, configBytes);
  context.EndStep();
  report.Steps.push_back(checked);
}

// The undo data of the last run: what it holds and takes, and whether --undo could use it.
void CheckUndoData(CheckContext& context, const RecConfigHeader& header, CheckReport& report) {
  std::string root, refusal;
  if (context.System().RealPath(context.Resolve("."), &root) != 0) return;
  UndoRun run;
  const int r = ReadUndoData(context.System(), root, &run, &refusal);
  if (r == -ENOENT) return;
  const std::string dir = context.Resolve(kUndoDirName);
  const bool resuming = PathExists(context.Fs(), ShortCat({dir, "/", kUndoingName}));
  if (resuming) {
    context.Problem("undo", dir,
                    "an undo was stopped before its end: a run would refuse (\"An undo is unfinished: run "
                    "tarpon-update --undo\"); finish it with tarpon-update --undo");
  }
  if (r == 0) {
    // A run stopped before its end has not named all its steps yet: the next start does.
    AddUnnamedSteps(context.System(), root, &run);
    const WrittenTrees trees = WrittenTrees::Of(context.Fs(), Installation(root + "/", header.DataPath()), header.DataVersion());
    std::vector<UndoStepData> steps;
    refusal = UndoDataDefect(context.System(), root, run, header.DataVersion(),
                             [&trees](const std::string& path) { return trees.Holds(path); }, resuming, &steps);
  }
  if (r != 0 || !refusal.empty()) {
    context.Problem("undo", dir,
                    "tarpon-update --undo would refuse the undo data of the last run (\"" +
                        std::string(r == 0 || r == -EBADMSG ? "The undo data is incomplete" : "Refusing the undo data") +
                        "\"): " + (refusal.empty() ? "it cannot be read" : refusal));
    return;
  }
  report.Undo = {true, RunDateText(context.System(), run.Made), run.From, run.Steps.back().To, UndoDataBytes(context.System(), root)};
  if (!report.Steps.empty()) {
    context.Note("a run replaces the undo data of the run of " + report.Undo.Made +
                 " once its first step has committed: after that, that run can no longer be undone");
  }
}

void CheckSpace(CheckContext& context, CheckReport& report) {
  report.Space = context.SpaceNeeds();
  for (const SpaceNeed& need : report.Space) {
    if (need.Free < 0) {
      context.Note("the free space on the file system of " + need.Path + " is unknown");
    } else if (need.Free < need.Needed) {
      context.Problem("space", need.Path,
                      "the pending steps need " + IntToText(need.Needed) + " bytes on the file system of " +
                          need.Path + " but only " + IntToText(need.Free) + " are free");
    }
  }
}

// What the verifier read: "verified 23 record files, 40 users, 4 file areas (36 index keys), 3 themes".
std::string VerifiedText(const VerifiedCounts& v, const std::string& version) {
  std::string text = "verified " + Plural(v.RecordFiles, "record file", "record files") + ", " +
                     Plural(v.Users, "user", "users") + ", " + Plural(v.FileAreas, "file area", "file areas");
  if (AtOrAfter(version, "1.12 A3")) text += " (" + Plural(v.IndexKeys, "index key", "index keys") + ")";
  return text + ", " + Plural(v.Themes, "theme", "themes");
}

// examined: the steps were looked at (not when the header belongs to another installation).
void Summarize(CheckReport& report, bool examined = true) {
  const size_t steps = report.Steps.size();
  const size_t problems = report.Problems.size();
  report.ExitCode = problems == 0 ? kCheckClean : kCheckProblems;
  std::string text = "data version " + report.DataVersion + ": ";
  if (!examined) {
    text += "the steps were not examined, tarpon.dat names another installation";
  } else if (report.DataVersion == report.LatestVersion) {
    text += "up to date, nothing to do";
  } else {
    text += IntToText(static_cast<int64_t>(steps)) + (steps == 1 ? " step" : " steps") + " pending";
  }
  text += report.Verified.Done ? "; " + VerifiedText(report.Verified, report.DataVersion) + ": " : std::string("; ");
  if (problems == 0) {
    text += "no problems found";
    if (steps != 0) text += ": a run would complete cleanly";
  } else {
    text += Plural(static_cast<int64_t>(problems), "problem", "problems") + " found: fix " +
            (problems == 1 ? "it" : "them") + " before " +
            (steps != 0 || !examined ? "running tarpon-update" : "starting the board");
  }
  report.Summary = text;
}

}  // namespace

const char* FileAccessWord(FileAccess access) {
  switch (access) {
    case FileAccess::Read: return "read";
    case FileAccess::Update: return "update";
    case FileAccess::Write: return "write";
    case FileAccess::Erase: return "erase";
  }
  return "";
}

CheckReport CheckInstallation(Platform& platform, const CheckOptions& options) {
  CheckReport report;
  report.Directory = options.Directory;
  if (platform.RealPath(options.Directory.empty() ? "." : options.Directory, &report.Installation) != 0) {
    report.Installation = options.Directory;
  }
  report.LatestVersion = LatestVersion;
  RecConfigHeader header;
  CheckContext context(platform, report, options, header);
  const std::string config = context.Resolve(kConfigFileName);
  if (!LoadHeader(context.Fs(), config, header, report)) {
    report.ExitCode = kCheckUnusable;
    report.Summary = report.Error;
    return report;
  }
  report.DataVersion = header.DataVersion();
  report.RootPath = header.RootPath();
  report.DataPath = header.DataPath();
  const bool ownPaths = CheckHeaderPaths(context, header, config);
  CheckStart(context, config, ownPaths);
  if (!ownPaths) {
    // Nothing the header points at is read: that is the other installation's.
    Summarize(report, false);
    return report;
  }
  if (options.Owner) CheckOwner(context, options.Directory);
  CheckBaseRecordPaths(context, report.DataVersion);
  std::string version = report.DataVersion;
  if (version != LatestVersion) {
    for (const StepDefinition& step : UpgradeSteps()) {
      if (!StartsStep(step.Guards, version)) continue;
      CheckStep(context, step, version, report);
      version = step.Stamp;
    }
    if (report.Steps.empty()) {
      context.Problem("version", config,
                      "the data version \"" + report.DataVersion + "\" is on no step of the upgrade chain: a run "
                                                                    "would change nothing");
    }
  }
  if (options.Verify) VerifyInstallation(context, report.DataVersion, report.Verified);
  CheckUndoData(context, header, report);
  CheckSpace(context, report);
  if (options.Estimate) {
    report.Estimate = EstimateDuration(context.System(), options, context.Derivations(), context.BytesWritten(), context.Syncs());
  }
  Summarize(report);
  return report;
}

std::vector<SpaceNeed> PendingSpaceNeeds(Platform& platform, const std::string& directory, bool keepUndo) {
  CheckOptions options;
  options.Directory = directory;
  options.KeepUndo = keepUndo;
  options.Verify = false;
  options.Estimate = false;
  options.Owner = false;
  return CheckInstallation(platform, options).Space;
}

}  // namespace tarpon
