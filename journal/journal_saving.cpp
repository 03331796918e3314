// The recording half of the rollback journal: how each kind of change is saved before it runs.
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal/journal_io.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "files/paths.h"

namespace tarpon {

using journal_io::CopyWhole;
using journal_io::SyncDir;

// Saves the file at path, if there is one (*saved tells); nothing is saved for a directory.
int Journal::SaveExisting(const std::string& path, bool inPlace, bool* saved) {
  *saved = false;
  struct stat st;
  int r = base_.LinkStat(path, &st);
  if (r == -ENOENT) return 0;
  if (r != 0) return r;
  if (S_ISDIR(st.st_mode)) return 0;
  if ((r = inPlace ? SaveByCopy(path, st) : SaveByLink(path, st)) == 0) *saved = true;
  return r;
}

int Journal::SaveByCopy(const std::string& path, const struct stat& st) {
  if (broken_) return -EIO;
  const std::string name = std::to_string(nextId_++);
  int r = CopyWhole(base_, path, dir_ + name, st, !batching_);
  if (r == 0 && !batching_) r = SyncDir(base_, dir_);
  if (r != 0) {
    base_.Unlink(dir_ + name);
    return r;
  }
  UndoRecord rec{UndoKind::Restore, name, path, st.st_mode & 07777};
  if ((r = Record(rec, !batching_)) != 0) return r;
  return 0;
}

int Journal::SaveByLink(const std::string& path, const struct stat& st) {
  // A file that an open descriptor goes on writing cannot share its bytes with the journal.
  if (ChangingFdOn(st.st_dev, st.st_ino) || broken_) return SaveByCopy(path, st);
  const std::string name = std::to_string(nextId_++);
  int r = base_.Link(path, dir_ + name);
  if (r != 0) return SaveByCopy(path, st);
  if (!batching_ && (r = SyncDir(base_, dir_)) != 0) return r;
  UndoRecord rec{UndoKind::Restore, name, path, st.st_mode & 07777};
  if ((r = Record(rec, !batching_)) != 0) return r;
  linked_[{st.st_dev, st.st_ino}] = name;
  return 0;
}

int Journal::NoteNew(const std::string& path, bool sync) {
  UndoRecord rec{UndoKind::Remove, path, {}, 0};
  if (int r = Record(rec, sync); r != 0) return r;
  unsyncedNotes_ = unsyncedNotes_ || !sync;
  newPaths_.insert(path);
  return 0;
}

// A new name in a directory that was there before the step may reach the disk at any time,
// even before the file's bytes or the manifest's: its note goes to the disk first. A name
// inside a directory the step made needs no sync of its own: that directory's removal takes it.
int Journal::NoteCreated(const std::string& path) {
  return NoteNew(path, newPaths_.count(ParentOf(path)) == 0);
}

// Makes the notes of new paths durable before something else that depends on them.
int Journal::SyncNotes() {
  if (!unsyncedNotes_) return 0;
  if (broken_ || manifest_ < 0) return -EIO;
  int r = base_.Sync(manifest_);
  if (r != 0) {
    broken_ = true;
    return r;
  }
  unsyncedNotes_ = false;
  return 0;
}

// The target of a rename: kept by a link, noted as new, or (an empty directory that the rename
// replaces) noted for re-creation.
int Journal::RecordTarget(const std::string& path) {
  if (Recorded(path)) return 0;
  struct stat st;
  int r = base_.LinkStat(path, &st);
  // A rename onto a new path makes the name exist as soon as it is durable, which the system
  // may decide at any time: its note must be on the disk first.
  if (r == -ENOENT) return NoteNew(path, true);
  if (r != 0) return r;
  if (!S_ISDIR(st.st_mode)) return SaveByLink(path, st);
  UndoRecord rec{UndoKind::MakeDir, path, {}, st.st_mode};
  return Record(rec, true);
}

// The source of a rename: a file is kept by a link; a directory is noted for the rename back,
// and what was recorded below either name no longer describes those paths.
int Journal::RecordSource(const std::string& from, const std::string& to) {
  struct stat st;
  int r = base_.LinkStat(from, &st);
  if (r == -ENOENT) return 0;
  if (r != 0) return r;
  if (!S_ISDIR(st.st_mode)) return Recorded(from) ? 0 : SaveByLink(from, st);
  UndoRecord rec{UndoKind::Moved, from, to, 0};
  if ((r = Record(rec, true)) != 0) return r;
  Forget(from);
  recorded_.erase(from);
  Forget(to);
  return 0;
}

void Journal::Forget(const std::string& directory) {
  const std::string prefix = directory + "/";
  for (auto it = recorded_.begin(); it != recorded_.end();) {
    it = it->compare(0, prefix.size(), prefix) == 0 ? recorded_.erase(it) : std::next(it);
  }
}

bool Journal::ChangingFdOn(dev_t device, ino_t inode) const {
  for (const auto& [fd, f] : files_) {
    if (f.Writable && f.Prepared && f.Device == device && f.Inode == inode) return true;
  }
  return false;
}

// A file about to change in place whose bytes the journal holds through a link gets its own
// copy in the journal first.
int Journal::SeparateLinked(dev_t device, ino_t inode) {
  auto it = linked_.find({device, inode});
  if (it == linked_.end()) return 0;
  const std::string saved = dir_ + it->second, temp = saved + ".copy";
  struct stat st;
  int r = base_.LinkStat(saved, &st);
  if (r == 0) r = CopyWhole(base_, saved, temp, st);
  if (r == 0) r = base_.Rename(temp, saved);
  if (r == 0) r = SyncDir(base_, dir_);
  if (r != 0) {
    base_.Unlink(temp);
    return r;
  }
  linked_.erase(it);
  return 0;
}

int Journal::SeparateLinkedPath(const std::string& path) {
  if (linked_.empty()) return 0;
  struct stat st;
  if (base_.Stat(path, &st) != 0) return 0;
  return SeparateLinked(st.st_dev, st.st_ino);
}

int Journal::PrepareFd(OpenFile& file) {
  if (!Recorded(file.Path)) {
    bool saved;
    if (int r = SaveExisting(file.Path, true, &saved); r != 0) return r;
  }
  int r = SeparateLinked(file.Device, file.Inode);
  if (r < 0) return r;
  file.Prepared = true;
  return 0;
}

int Journal::PreserveBeforeChange(const std::vector<std::string>& paths, bool inPlace) {
  if (!Active()) return base_.PreserveBeforeChange(paths, inPlace);
  // Nothing destructive runs during the batch, so its saves need to be durable only at its
  // end: one sync of everything covers the copies, the links and the manifest.
  batching_ = true;
  bool saved = false;
  for (const std::string& path : paths) {
    const std::string abs = Absolute(path);
    if (Recorded(abs)) continue;
    bool one = false;
    struct stat st;
    int r;
    if (base_.LinkStat(abs, &st) == -ENOENT) {
      // A path that is not there is about to be made: noted as new now, it needs no sync of
      // its own when it is.
      r = NoteNew(abs, false);
      one = r == 0;
    } else {
      r = SaveExisting(abs, inPlace, &one);
    }
    if (r != 0) {
      batching_ = false;
      return Fail(abs, r);
    }
    saved = saved || one;
  }
  batching_ = false;
  if (!saved) return 0;
  int r = base_.SyncFileSystem(manifest_);
  if (r == 0) unsyncedNotes_ = false;
  return r != 0 ? Fail(dir_, r) : 0;
}

}  // namespace tarpon
