#include "journal/journal_trash.h"

#include <cerrno>

#include "journal/journal_io.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "files/paths.h"

namespace tarpon {

using journal_io::RemoveTree;

JournalTrash::JournalTrash(Platform& p) : platform_(p) {
  std::string cwd;
  if (p.RealPath(".", &cwd) != 0) return;
  path_ = NormalizePath(cwd + "/" + kJournalTrashName);
  // Left by a run that was stopped while it removed committed journals.
  RemoveTree(p, path_);
}

JournalTrash::~JournalTrash() {
  if (path_.empty()) return;
  platform_.FinishBackgroundRemovals();
  RemoveTree(platform_, path_);
}

bool JournalTrash::Take(Platform& p, const std::string& journalDir, const std::string& root,
                        const std::vector<UndoRecord>&) {
  if (path_.empty() || ParentOf(path_) != ParentOf(journalDir)) return false;
  // A committed journal is never undone: whether a crash keeps its manifest or its move, the
  // next start only removes it. Neither needs a sync of its own.
  if (p.Unlink(journalDir + "/" + kManifestName) != 0) return false;
  return Discard(p, journalDir, root);
}

bool JournalTrash::Discard(Platform& p, const std::string& dir, const std::string& /*root*/) {
  if (path_.empty() || ParentOf(path_) != ParentOf(dir)) return false;
  int r = p.MakeDir(path_, 0700);
  if (r != 0 && r != -EEXIST) return false;
  const std::string target = path_ + "/" + std::to_string(++serial_);
  if (p.Rename(dir, target) != 0) return false;
  if (p.RemoveTreeInBackground(target) != 0) RemoveTree(p, target);
  return true;
}

}  // namespace tarpon
