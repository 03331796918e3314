/*
 * Puts an installation back by replaying journal records from last to first. UndoAll hands each
 * record to UndoOne, which notes the parent directories in a shared set and picks the handler for
 * its kind. The handlers look at what is on disk first, so a record already undone counts as
 * success. DiscardJournal is for a journal whose records are no longer needed.
 */
#include "journal/journal_undo.h"

#include <sys/stat.h>
#include <fcntl.h>

#include <cerrno>
#include <set>

#include "journal/journal_io.h"
#include "files/paths.h"

namespace tarpon {

using journal_io::CopyWhole;
using journal_io::RemoveTree;
using journal_io::RenameInto;
using journal_io::SyncDir;

namespace {

// A copy made while a saved file goes back across file systems.
constexpr const char* kUndoSuffix = ".tarpon-undo";

// The undo data keeps its saved files private (0600): a file back in place gets the mode it
// had when it was saved.
int RestoreMode(Platform& p, const UndoRecord& rec) {
  struct stat st;
  if (rec.Mode == kUnknownMode || p.LinkStat(rec.Second, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 07777) == rec.Mode) {
    return 0;
  }
  int fd = p.Open(rec.Second, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return fd;
  int r = p.ChangeMode(fd, rec.Mode);
  p.Close(fd);
  return r;
}

int UndoRestore(Platform& p, const std::string& dir, const UndoRecord& rec) {
  const std::string saved = dir + rec.First;
  int r = RenameInto(p, saved, rec.Second);
  // ENOENT can also mean that the target's directory is missing, so only a look at the saved file
  // itself tells whether it went back earlier. The mode is still checked then, as the stop may
  // have come between rename and mode change: a file recorded as 0644 could still be 0600.
  if (r == -ENOENT) {
    struct stat st;
    // A saved file that is gone was moved back by an earlier, interrupted recovery.
    if (p.LinkStat(saved, &st) == -ENOENT) return RestoreMode(p, rec);
    return r;
  }
  if (r == 0) return RestoreMode(p, rec);
  if (r != -EXDEV) return r;
  struct stat st;
  if ((r = p.LinkStat(saved, &st)) != 0) return r;
  // The copy lies beside its target, so the second rename stays within one file system and the
  // target never holds half a file.
  const std::string temp = rec.Second + kUndoSuffix;
  if ((r = CopyWhole(p, saved, temp, st)) != 0) {
    p.Unlink(temp);
    return r;
  }
  r = RenameInto(p, temp, rec.Second);
  return r == 0 ? RestoreMode(p, rec) : r;
}

int UndoMakeDir(Platform& p, const UndoRecord& rec) {
  struct stat st;
  int r = p.LinkStat(rec.First, &st);
  if (r == 0 && S_ISDIR(st.st_mode)) return 0;
  if (r == 0 && (r = p.Unlink(rec.First)) != 0) return r;
  r = p.MakeDir(rec.First, rec.Mode);
  if (r != 0 && r != -EEXIST) return r;
  // The umask may have cut the mode at creation (0775 under 022 gives 0755), so it is set again.
  int fd = p.Open(rec.First, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return fd;
  r = p.ChangeMode(fd, rec.Mode);
  p.Close(fd);
  return r;
}

int UndoMoved(Platform& p, const UndoRecord& rec) {
  struct stat st;
  if (p.LinkStat(rec.First, &st) == 0) return 0;  // already back
  int r = p.LinkStat(rec.Second, &st);
  if (r == -ENOENT) return 0;
  return r != 0 ? r : p.Rename(rec.Second, rec.First);
}

int UndoOne(Platform& p, const std::string& dir, const UndoRecord& rec, std::set<std::string>* touched) {
  switch (rec.Kind) {
    case UndoKind::Restore:
      touched->insert(ParentOf(rec.Second));
      return UndoRestore(p, dir, rec);
    case UndoKind::Remove:
      touched->insert(ParentOf(rec.First));
      return RemoveTree(p, rec.First);
    case UndoKind::MakeDir:
      touched->insert(ParentOf(rec.First));
      return UndoMakeDir(p, rec);
    case UndoKind::Moved:
      touched->insert(ParentOf(rec.First));
      touched->insert(ParentOf(rec.Second));
      return UndoMoved(p, rec);
  }
  return -EINVAL;
}

}  // namespace

bool UndoAll(Platform& p, const std::string& dir, const std::vector<UndoRecord>& records) {
  bool ok = true;
  std::set<std::string> touched;
  for (auto it = records.rbegin(); ok && it != records.rend(); ++it) {
    if (UndoOne(p, dir, *it, &touched) != 0) ok = false;
  }
  // Reached after a failure too, so what was undone before it is also synced.
  for (const std::string& d : touched) SyncDir(p, d);
  return ok;
}

void DiscardJournal(Platform& p, const std::string& dir) {
  // The manifest's removal must be durable before the saved files go: UndoRestore would take their
  // absence as already restored.
  if (p.Unlink(dir + kManifestName) == 0) SyncDir(p, dir);
  RemoveTree(p, WithoutTrailingSlash(dir));
  SyncDir(p, ParentOf(dir));
}

}  // namespace tarpon
