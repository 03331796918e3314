#include "driver/undo_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "driver/config_header.h"
#include "support/console.h"
#include "support/file_io.h"
#include "support/journal_io.h"
#include "support/journal_recovery.h"
#include "support/journal_trash.h"
#include "support/journal_undo.h"
#include "support/own_files.h"
#include "support/platform.h"
#include "support/undo_data.h"

namespace tarpon {
namespace {

constexpr const char* kUndoingName = "undoing";

std::string UndoDir(const std::string& root) { return root + "/" + kUndoDirName + "/"; }

bool Exists(const std::string& path) {
  struct stat st;
  return Sys().LinkStat(path, &st) == 0;
}

// A step of the undo data still to be undone, with its journal's records.
struct PendingStep {
  UndoStep Step;
  std::vector<UndoRecord> Records;
};

// Reads the journals of the steps still to be undone, checked as recovery checks a journal.
// Returns 0, or the exit code after printing why the undo cannot go on.
int ReadSteps(Console& out, const std::string& root, const UndoRun& run, bool resuming, std::vector<PendingStep>* steps) {
  for (const UndoStep& step : run.Steps) {
    Manifest m;
    std::string refusal;
    const std::string dir = UndoDir(root) + std::to_string(step.Number) + "/";
    const int r = ReadTrustedManifest(Sys(), dir, &m, &refusal);
    if (r == -ENOENT && resuming) continue;  // undone before the undo was stopped
    if (refusal.empty() && r == 0 && (!m.Valid || m.Damaged)) refusal = dir + "manifest is damaged";
    if (refusal.empty() && r == 0) refusal = ManifestRefusal(m, root);
    if (!refusal.empty()) {
      out.PrintLine("Refusing the undo data: " + refusal);
      return 1;
    }
    if (r != 0) {
      out.PrintLine("The undo data of the run of " + RunDateText(Sys(), run.Made) + " is incomplete: step " + step.From +
                " -> " + step.To + " is missing; nothing was changed");
      return 1;
    }
    steps->push_back({step, m.Records});
  }
  return 0;
}

// Lists the paths changed since the run. Returns 0 when the undo may go on.
int CheckUnchanged(Console& out, const UndoRun& run, bool force) {
  std::vector<std::string> changed;
  for (const PathState& then : run.Files) {
    if (!Unchanged(then, StateOf(Sys(), then.Path))) changed.push_back(then.Path);
  }
  if (changed.empty()) return 0;
  for (const std::string& path : changed) {
    out.PrintLine((force ? "Changed since the upgrade, and that change is lost: " : "Changed since the upgrade: ") + path);
  }
  if (force) return 0;
  out.PrintLine("Nothing was changed: run tarpon-update --undo --force to undo the upgrade all the same");
  return 1;
}

// Marks the undo as under way, durably, before its first change.
int MarkUndoing(Console& out, const std::string& root) {
  Platform& p = Sys();
  const std::string marker = UndoDir(root) + kUndoingName;
  int fd = p.Open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int r = fd < 0 ? fd : p.Sync(fd);
  if (fd >= 0) p.Close(fd);
  if (r == 0) r = journal_io::SyncDir(p, UndoDir(root));
  if (r != 0) out.PrintLine(WriteErrorLine(marker));
  return r == 0 ? 0 : 1;
}

std::string StoredVersion() {
  RecConfigHeader header;
  FileHandle file(kConfigFileName);
  int32_t done = 0;
  if (OpenRetry(file, 1, kOpenRead)) ReadRetry(file, header.Raw.data(), static_cast<int32_t>(header.Raw.size()), done);
  CloseFile(file);
  return header.DataVersion();
}

bool Root(std::string* root) { return Sys().RealPath(".", root) == 0; }

// Takes the undo data away in one rename, so that no stop can leave a part of it (a marker
// without the run it belongs to), and removes it. False when nothing could be removed.
bool RemoveUndoData(const std::string& root, JournalTrash& trash) {
  const std::string dir = root + "/" + kUndoDirName;
  if (trash.Discard(Sys(), dir, root)) return true;
  return journal_io::RemoveTree(Sys(), dir) == 0;
}

}  // namespace

int UndoLastRun(Console& out, bool force) {
  // Opening the trash also removes what an undo stopped after its last change left there.
  JournalTrash trash;
  std::string root, refusal;
  UndoRun run;
  const int r = Root(&root) ? ReadUndoData(Sys(), root, &run, &refusal) : -ENOENT;
  if (r == -ENOENT) {
    out.PrintLine("Nothing to undo");
    return 1;
  }
  if (!refusal.empty() || r != 0) {
    out.PrintLine("Refusing the undo data: " + (refusal.empty() ? UndoDir(root) + " cannot be read" : refusal));
    return 1;
  }
  const bool resuming = Exists(UndoDir(root) + kUndoingName);
  std::vector<PendingStep> steps;
  if (int code = ReadSteps(out, root, run, resuming, &steps); code != 0) return code;
  if (!resuming) {
    if (int code = CheckUnchanged(out, run, force); code != 0) return code;
    if (int code = MarkUndoing(out, root); code != 0) return code;
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // Between two steps is a safe point: a stop signal leaves the undo to be finished.
    if (const int signal = Sys().StopSignal(); signal != 0) {
      out.PrintLine("Interrupted: run tarpon-update --undo again to finish");
      return 128 + signal;
    }
    const std::string dir = UndoDir(root) + std::to_string(it->Step.Number) + "/";
    if (!UndoAll(Sys(), dir, it->Records)) {
      out.PrintLine("UNABLE TO UNDO " + it->Step.From + " -> " + it->Step.To + ", RUN TARPON-UPDATE --UNDO AGAIN");
      return 1;
    }
    DiscardJournal(Sys(), dir);
    out.PrintLine("Undone: " + it->Step.From + " -> " + it->Step.To);
  }
  RemoveUndoData(root, trash);
  out.PrintLine("The installation is back at data file version " + StoredVersion());
  return 0;
}

int ForgetUndo(Console& out) {
  JournalTrash trash;
  std::string root, refusal;
  UndoRun run;
  if (!Root(&root) || !Exists(UndoDir(root))) {
    out.PrintLine("There is no undo data to remove");
    return 0;
  }
  if (UndoUnfinished(out)) return 1;
  const bool known = ReadUndoData(Sys(), root, &run, &refusal) == 0;
  if (!RemoveUndoData(root, trash)) {
    out.PrintLine(WriteErrorLine(UndoDir(root)));
    return 1;
  }
  out.PrintLine(known ? "Removed the undo data of the run of " + RunDateText(Sys(), run.Made) : "Removed the undo data");
  return 0;
}

bool UndoUnfinished(Console& out) {
  std::string root;
  if (!Root(&root) || !Exists(UndoDir(root) + kUndoingName)) return false;
  out.PrintLine("An undo is unfinished: run tarpon-update --undo");
  return true;
}

}  // namespace tarpon
