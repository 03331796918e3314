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
using journal_io::PrivateStat;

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
  // The copy becomes durable with its record, before the change it undoes runs. It is private
  // from the start, as the undo data keeps it; the record holds the file's mode.
  int r = CopyWhole(base_, path, dir_ + name, PrivateStat(st), false);
  journalFilesChanged_ = true;
  if (r != 0) {
    base_.Unlink(dir_ + name);
    return r;
  }
  UndoRecord rec{UndoKind::Restore, name, path, st.st_mode & 07777};
  return Record(rec, true);
}

int Journal::SaveByLink(const std::string& path, const struct stat& st) {
  // A file that an open descriptor goes on writing cannot share its bytes with the journal.
  if (ChangingFdOn(st.st_dev, st.st_ino) || broken_) return SaveByCopy(path, st);
  const std::string name = std::to_string(nextId_++);
  int r = base_.Link(path, dir_ + name);
  if (r != 0) return SaveByCopy(path, st);
  journalFilesChanged_ = true;
  UndoRecord rec{UndoKind::Restore, name, path, st.st_mode & 07777};
  if ((r = Record(rec, true)) != 0) return r;
  linked_[{st.st_dev, st.st_ino}] = name;
  return 0;
}

int Journal::NoteNew(const std::string& path, bool beforeChange) {
  UndoRecord rec{UndoKind::Remove, path, {}, 0};
  if (int r = Record(rec, beforeChange); r != 0) return r;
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
int Journal::SyncNotes() { return unsyncedNotes_ || pending_ ? MakeDurable() : 0; }

// The target of a rename: kept by a link, noted as new, or (an empty directory that the rename
// replaces) noted for re-creation.
int Journal::RecordTarget(const std::string& path) {
  if (Recorded(path)) return 0;
  struct stat st;
  int r = base_.LinkStat(path, &st);
  // A rename onto a new path makes the name exist as soon as it is durable, which the system
  // may decide at any time: its note must be on the disk first, unless a directory the step
  // made holds it (that directory's removal takes it).
  if (r == -ENOENT) return NoteCreated(path);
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
  if (r == 0) r = CopyWhole(base_, saved, temp, PrivateStat(st), false);
  if (r == 0) r = base_.Rename(temp, saved);
  // The copy is durable before the change the caller is about to make runs.
  journalFilesChanged_ = journalFilesChanged_ || r == 0;
  pending_ = pending_ || r == 0;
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
  // Nothing changes during the batch, so its saves need to be durable only before the next
  // change: one sync then covers the copies, the links and the manifest of every batch since.
  for (const std::string& path : paths) {
    const std::string abs = Absolute(path);
    if (Recorded(abs)) continue;
    struct stat st;
    int r = base_.LinkStat(abs, &st);
    if (r == -ENOENT) {
      // A path that is not there is about to be made: noted as new now, with the batch.
      r = NoteNew(abs, true);
    } else if (r == 0 && S_ISDIR(st.st_mode)) {
      // A directory about to be removed (its files announced before it) is noted for
      // re-creation, as its removal would note it; nothing is saved for one changed in place.
      r = inPlace ? 0 : Record(UndoRecord{UndoKind::MakeDir, abs, {}, st.st_mode}, true);
    } else if (r == 0) {
      r = inPlace ? SaveByCopy(abs, st) : SaveByLink(abs, st);
    }
    if (r != 0) return Fail(abs, r);
  }
  return 0;
}

}  // namespace tarpon
