#include "driver/undo_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installation/config_header.h"
#include "installation/installation.h"
#include "support/console.h"
#include "files/file_io.h"
#include "journal/journal_io.h"
#include "journal/journal_recovery.h"
#include "journal/journal_trash.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "platform/platform.h"
#include "files/paths.h"
#include "support/strings.h"
#include "journal/undo_data.h"
#include "theme/path_guard.h"

namespace tarpon {
namespace {

constexpr const char* kKeptDirName = "tarpon-update.kept";

std::string UndoDir(const std::string& root) { return root + "/" + kUndoDirName + "/"; }

bool Exists(Platform& platform, const std::string& path) {
  struct stat st;
  return platform.LinkStat(path, &st) == 0;
}

RecConfigHeader StoredHeader(Platform& platform) {
  RecConfigHeader header;
  Files files(platform);
  FileHandle file(files, kConfigFileName);
  int32_t done = 0;
  if (OpenRetry(file, 1, kOpenRead).ok()) (void)ReadRetry(file, header.Raw.data(), static_cast<int32_t>(header.Raw.size()), done);
  (void)CloseFile(file);
  return header;
}

std::string StoredVersion(Platform& platform) { return StoredHeader(platform).DataVersion(); }

bool Root(Platform& platform, std::string* root) { return platform.RealPath(".", root) == 0; }

// What the board did since the run: paths the run left that are no longer as it left them,
// and paths inside directories the run made that the run knows nothing of.
struct BoardChanges {
  std::vector<std::string> Changed, Added;
  bool Empty() const { return Changed.empty() && Added.empty(); }
};

// Collects below dir (a directory the run made) every entry the run did not make.
void FindAdded(Platform& platform, const std::string& dir, const std::set<std::string>& known, std::set<std::string>* walked,
               std::vector<std::string>* added) {
  if (!walked->insert(dir).second) return;
  std::vector<DirEntry> entries;
  if (platform.ListDir(dir, &entries) != 0) return;
  for (const DirEntry& e : entries) {
    const std::string path = dir + "/" + e.Name;
    struct stat st;
    if (known.count(path) == 0) {
      added->push_back(path);
    } else if (platform.LinkStat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
      FindAdded(platform, path, known, walked, added);
    }
  }
}

BoardChanges FindBoardChanges(Platform& platform, const UndoRun& run, const std::vector<UndoStepData>& steps) {
  BoardChanges changes;
  std::set<std::string> known, made;
  for (const PathState& then : run.Files) {
    known.insert(then.Path);
    if (!Unchanged(platform, then)) changes.Changed.push_back(then.Path);
  }
  for (const UndoStepData& step : steps) {
    for (const UndoRecord& r : step.Records) {
      for (const std::string& path : RecordPaths(r)) known.insert(path);
      if (r.Kind == UndoKind::Remove) made.insert(r.First);
    }
  }
  std::set<std::string> walked;
  for (const std::string& dir : made) {
    struct stat st;
    if (platform.LinkStat(dir, &st) == 0 && S_ISDIR(st.st_mode)) FindAdded(platform, dir, known, &walked, &changes.Added);
  }
  return changes;
}

// Makes every missing directory from below root down to dir, private.
int MakeDirectories(Platform& platform, const std::string& root, const std::string& dir) {
  if (dir.size() <= root.size() || Exists(platform, dir)) return 0;
  if (int r = MakeDirectories(platform, root, ParentOf(dir)); r != 0) return r;
  const int r = platform.MakeDir(dir, 0700);
  return r == -EEXIST ? 0 : r;
}

// Copies the file or directory tree at path to target, each file synced. Entries that are
// neither are named in *skipped.
int CopyBoardTree(Platform& platform, const std::string& path, const std::string& target, std::vector<std::string>* skipped) {
  struct stat st;
  if (int r = platform.LinkStat(path, &st); r != 0) return r;
  if (S_ISREG(st.st_mode)) return journal_io::CopyWhole(platform, path, target, st);
  if (!S_ISDIR(st.st_mode)) {
    skipped->push_back(path);
    return 0;
  }
  if (int r = platform.MakeDir(target, 0700); r != 0) return r;
  std::vector<DirEntry> entries;
  if (int r = platform.ListDir(path, &entries); r != 0) return r;
  for (const DirEntry& e : entries) {
    if (int r = CopyBoardTree(platform, path + "/" + e.Name, target + "/" + e.Name, skipped); r != 0) return r;
  }
  return journal_io::SyncDir(platform, target);
}

// Copies the board's file or directory at path into tarpon-update.kept/ of root, at its path
// relative to the root (its whole path for one outside it), before the undo replaces or
// removes it: a copy, so that an undo stopped before its first change finds the installation
// as it was and checks it again. *kept names where it went.
int KeepBoardFile(Platform& platform, const std::string& root, const std::string& path, std::string* kept,
                  std::vector<std::string>* skipped) {
  const std::string relative = path.compare(0, root.size() + 1, root + "/") == 0 ? path.substr(root.size() + 1)
                                                                                    : path.substr(1);
  const std::string keptDir = root + "/" + kKeptDirName;
  std::string target = keptDir + "/" + relative;
  for (int n = 2; Exists(platform, target); ++n) target = keptDir + "/" + relative + "." + std::to_string(n);
  if (int r = MakeDirectories(platform, root, ParentOf(target)); r != 0) return r;
  *kept = target.substr(root.size() + 1);
  const int r = CopyBoardTree(platform, path, target, skipped);
  return r == 0 ? journal_io::SyncDir(platform, ParentOf(target)) : r;
}

// Lists what the board changed since the run. Without force that refuses the undo; with it,
// the board's versions are kept aside first. Returns 0 when the undo may go on.
int SettleBoardChanges(Platform& platform, Console& out, const std::string& root, const BoardChanges& changes, bool force) {
  if (!force) {
    for (const std::string& path : changes.Changed) out.PrintLine("Changed since the upgrade: " + path);
    for (const std::string& path : changes.Added) out.PrintLine("Added since the upgrade: " + path);
    out.PrintLine("Nothing was changed: run tarpon-update --undo --force to undo the upgrade all the same");
    return 1;
  }
  std::vector<std::string> paths = changes.Added;
  paths.insert(paths.end(), changes.Changed.begin(), changes.Changed.end());
  std::vector<std::string> lost;
  for (const std::string& path : paths) {
    std::string kept;
    if (!Exists(platform, path)) {
      lost.push_back(path);
    } else if (KeepBoardFile(platform, root, path, &kept, &lost) != 0) {
      out.PrintLine("UNABLE TO KEEP THE BOARD'S FILE " + path + " IN " + UpperText(kKeptDirName) +
                    ", NOTHING WAS UNDONE");
      return 1;
    } else {
      out.PrintLine("Kept the board's file " + path + " in " + kept);
    }
  }
  for (const std::string& path : lost) out.PrintLine("Changed since the upgrade, and that change is lost: " + path);
  return 0;
}

// Marks the undo as under way, durably, before its first change.
int MarkUndoing(Platform& platform, Console& out, const std::string& root) {
  Platform& p = platform;
  const std::string marker = UndoDir(root) + kUndoingName;
  int fd = p.Open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int r = fd < 0 ? fd : p.Sync(fd);
  if (fd >= 0) p.Close(fd);
  if (r == 0) r = journal_io::SyncDir(p, UndoDir(root));
  if (r != 0) out.PrintLine(WriteErrorLine(marker));
  return r == 0 ? 0 : 1;
}

// Takes the undo data away in one rename, so that no stop can leave a part of it (a marker
// without the run it belongs to), and removes it. False when nothing could be removed.
bool RemoveUndoData(Platform& platform, const std::string& root, JournalTrash& trash) {
  const std::string dir = root + "/" + kUndoDirName;
  if (trash.Discard(platform, dir, root)) return true;
  return journal_io::RemoveTree(platform, dir) == 0;
}

// Reads the undo data and checks it against the installation. Returns 0 with *run and *steps,
// or the exit code after printing why the undo cannot go on.
int ReadCheckedUndoData(Platform& platform, Console& out, const std::string& root, bool resuming, UndoRun* run,
                        std::vector<UndoStepData>* steps) {
  std::string refusal;
  const int r = ReadUndoData(platform, root, run, &refusal);
  if (r == -ENOENT) {
    out.PrintLine("Nothing to undo");
    return 1;
  }
  if (r == 0) {
    const RecConfigHeader header = StoredHeader(platform);
    Files files(platform);
    const WrittenTrees trees = WrittenTrees::Of(files, Installation(root + "/", header.DataPath()), header.DataVersion());
    refusal = UndoDataDefect(platform, root, *run, header.DataVersion(),
                             [&trees](const std::string& path) { return trees.Holds(path); }, resuming, steps);
  }
  if (r == 0 && refusal.empty()) return 0;
  if (r == 0 || r == -EBADMSG) {
    out.PrintLine("The undo data is incomplete: " + refusal + "; nothing was changed");
  } else {
    out.PrintLine("Refusing the undo data: " + (refusal.empty() ? UndoDir(root) + " cannot be read" : refusal));
  }
  return 1;
}

}  // namespace

int UndoLastRun(Platform& platform, Console& out, bool force) {
  // Opening the trash also removes what an undo stopped after its last change left there.
  JournalTrash trash(platform);
  std::string root;
  if (!Root(platform, &root)) {
    out.PrintLine("Nothing to undo");
    return 1;
  }
  const bool resuming = Exists(platform, UndoDir(root) + kUndoingName);
  UndoRun run;
  std::vector<UndoStepData> steps;
  if (int code = ReadCheckedUndoData(platform, out, root, resuming, &run, &steps); code != 0) return code;
  if (!resuming) {
    const BoardChanges changes = FindBoardChanges(platform, run, steps);
    if (!changes.Empty()) {
      if (int code = SettleBoardChanges(platform, out, root, changes, force); code != 0) return code;
    }
    if (int code = MarkUndoing(platform, out, root); code != 0) return code;
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // Between two steps is a safe point: a stop signal leaves the undo to be finished.
    if (const int signal = platform.StopSignal(); signal != 0) {
      out.PrintLine("Interrupted: run tarpon-update --undo again to finish");
      return 128 + signal;
    }
    const std::string dir = UndoDir(root) + std::to_string(it->Step.Number) + "/";
    if (!UndoAll(platform, dir, it->Records)) {
      out.PrintLine("UNABLE TO UNDO " + it->Step.From + " -> " + it->Step.To + ", RUN TARPON-UPDATE --UNDO AGAIN");
      return 1;
    }
    DiscardJournal(platform, dir);
    out.PrintLine("Undone: " + it->Step.From + " -> " + it->Step.To);
  }
  RemoveUndoData(platform, root, trash);
  out.PrintLine("The installation is back at data file version " + StoredVersion(platform));
  return 0;
}

int ForgetUndo(Platform& platform, Console& out) {
  JournalTrash trash(platform);
  std::string root, refusal;
  UndoRun run;
  if (!Root(platform, &root) || !Exists(platform, UndoDir(root))) {
    out.PrintLine("There is no undo data to remove");
    return 0;
  }
  if (UndoUnfinished(platform, out)) return 1;
  const bool known = ReadUndoData(platform, root, &run, &refusal) == 0;
  const int64_t bytes = UndoDataBytes(platform, root);
  if (!RemoveUndoData(platform, root, trash)) {
    out.PrintLine(WriteErrorLine(UndoDir(root)));
    return 1;
  }
  const std::string freed = ", freeing " + MegabytesText(bytes);
  out.PrintLine((known ? "Removed the undo data of the run of " + RunDateText(platform, run.Made) : "Removed the undo data") +
                freed);
  return 0;
}

bool UndoUnfinished(Platform& platform, Console& out) {
  std::string root;
  if (!Root(platform, &root) || !Exists(platform, UndoDir(root) + kUndoingName)) return false;
  out.PrintLine("An undo is unfinished: run tarpon-update --undo");
  return true;
}

}  // namespace tarpon
