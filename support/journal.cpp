#include "support/journal.h"

#include "support/journal_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarpon {
namespace {

constexpr const char* kManifestName = "manifest";
constexpr const char* kUndoSuffix = ".tarpon-undo";

// ---- File-system helpers over a given platform ----

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithoutSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// Collapses repeated "/" and "." components and drops a trailing "/".
std::string Normalize(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + i, end - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? "/" : out;
}

int WriteText(Platform& p, int fd, const std::string& text) {
  int64_t r = p.Write(fd, text.data(), text.size());
  return r < 0 ? static_cast<int>(r) : 0;
}

int SyncDir(Platform& p, const std::string& dir) {
  int fd = p.Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return fd;
  int r = p.Sync(fd);
  p.Close(fd);
  // Some file systems cannot sync a directory; their entries are durable by other means.
  return r == -EINVAL ? 0 : r;
}

int ReadWhole(Platform& p, const std::string& path, std::string* text) {
  text->clear();
  int fd = p.Open(path, O_RDONLY, 0);
  if (fd < 0) return fd;
  char block[65536];
  int64_t n;
  while ((n = p.Read(fd, block, sizeof block)) > 0) text->append(block, static_cast<size_t>(n));
  p.Close(fd);
  return n < 0 ? static_cast<int>(n) : 0;
}

int CopyBytes(Platform& p, int in, int out) {
  std::vector<char> block(1 << 18);
  for (;;) {
    int64_t n = p.Read(in, block.data(), block.size());
    if (n <= 0) return static_cast<int>(n);
    int64_t w = p.Write(out, block.data(), static_cast<size_t>(n));
    if (w < 0) return static_cast<int>(w);
  }
}

// Copies from to a new file to with the mode and times of st, synced unless sync is false.
// 0 or -errno; a failed copy leaves an incomplete target that the caller removes.
int CopyWhole(Platform& p, const std::string& from, const std::string& to, const struct stat& st,
              bool sync = true) {
  int in = p.Open(from, O_RDONLY, 0);
  if (in < 0) return in;
  int out = p.Open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    p.Close(in);
    return out;
  }
  int r = CopyBytes(p, in, out);
  if (r == 0) r = p.ChangeMode(out, st.st_mode & 07777);
  if (r == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    r = p.SetTimes(to, times);
  }
  if (r == 0 && sync) r = p.Sync(out);
  int closed = p.Close(out);
  p.Close(in);
  return r != 0 ? r : closed;
}

// Removes whatever is at path, a directory with everything below it. Symbolic links are
// removed, never followed. 0 when nothing is left there.
int RemoveTree(Platform& p, const std::string& path) {
  struct stat st;
  int r = p.LinkStat(path, &st);
  if (r == -ENOENT) return 0;
  if (r != 0) return r;
  if (!S_ISDIR(st.st_mode)) {
    r = p.Unlink(path);
    return r == -ENOENT ? 0 : r;
  }
  std::vector<DirEntry> entries;
  if ((r = p.ListDir(path, &entries)) != 0) return r;
  for (const DirEntry& e : entries) {
    if ((r = RemoveTree(p, path + "/" + e.Name)) != 0) return r;
  }
  r = p.RemoveDir(path);
  return r == -ENOENT ? 0 : r;
}

// Moves from onto path; a directory that the step left where a file belongs is removed first.
int RenameInto(Platform& p, const std::string& from, const std::string& path) {
  int r = p.Rename(from, path);
  if (r == -EISDIR || r == -ENOTEMPTY || r == -EEXIST || r == -ENOTDIR) {
    if ((r = RemoveTree(p, path)) == 0) r = p.Rename(from, path);
  }
  return r;
}

int UndoRestore(Platform& p, const std::string& dir, const UndoRecord& rec) {
  const std::string saved = dir + rec.First;
  int r = RenameInto(p, saved, rec.Second);
  if (r == -ENOENT) {
    struct stat st;
    // A saved file that is gone was moved back by an earlier, interrupted recovery.
    if (p.LinkStat(saved, &st) == -ENOENT) return 0;
    return r;
  }
  if (r != -EXDEV) return r;
  struct stat st;
  if ((r = p.LinkStat(saved, &st)) != 0) return r;
  const std::string temp = rec.Second + kUndoSuffix;
  if ((r = CopyWhole(p, saved, temp, st)) != 0) {
    p.Unlink(temp);
    return r;
  }
  return RenameInto(p, temp, rec.Second);
}

int UndoMakeDir(Platform& p, const UndoRecord& rec) {
  struct stat st;
  int r = p.LinkStat(rec.First, &st);
  if (r == 0 && S_ISDIR(st.st_mode)) return 0;
  if (r == 0 && (r = p.Unlink(rec.First)) != 0) return r;
  r = p.MakeDir(rec.First, rec.Mode);
  if (r != 0 && r != -EEXIST) return r;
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

// Undoes the records in reverse order and syncs the directories they touched. The first
// failure stops it: an earlier record may depend on the later ones being undone (a directory
// moved out of one that is to be removed), and the next recovery starts again from the end.
bool UndoAll(Platform& p, const std::string& dir, const std::vector<UndoRecord>& records) {
  bool ok = true;
  std::set<std::string> touched;
  for (auto it = records.rbegin(); ok && it != records.rend(); ++it) {
    if (UndoOne(p, dir, *it, &touched) != 0) ok = false;
  }
  for (const std::string& d : touched) SyncDir(p, d);
  return ok;
}

// Deletes the journal directory (the manifest first) and then the locator.
void Discard(Platform& p, const std::string& dir, const std::string& locator, const std::string& cwd) {
  if (p.Unlink(dir + kManifestName) == 0) SyncDir(p, dir);
  RemoveTree(p, WithoutSlash(dir));
  SyncDir(p, ParentOf(WithoutSlash(dir)));
  p.Unlink(locator);
  SyncDir(p, cwd);
}

// The trash directory of the open JournalTrash (absolute), empty while none is open.
std::string openTrash;
uint64_t trashSerial = 0;

}  // namespace

bool IsWriteIoError(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG; }

// ---- The journal of one step ----

Journal::Journal(Platform& base) : ForwardingPlatform(base) {}

Journal::~Journal() {
  // Neither committed nor rolled back: the journal stays for the recovery at the next start.
  if (manifest_ >= 0) base_.Close(manifest_);
}

std::string Journal::Absolute(const std::string& path) const {
  return Normalize(!path.empty() && path[0] == '/' ? path : cwd_ + "/" + path);
}

int Journal::Fail(const std::string& path, int result) {
  if (failedPath_.empty()) failedPath_ = path.empty() ? dir_ : path;
  return result;
}

int Journal::Watch(const std::string& path, int64_t result) {
  if (result < 0 && IsWriteIoError(static_cast<int>(-result))) Fail(path, static_cast<int>(result));
  return result < 0 ? static_cast<int>(result) : 0;
}

bool Journal::Begin(const std::string& dataPath, const std::string& version) {
  if (base_.RealPath(".", &cwd_) != 0) return false;
  parent_ = Absolute(dataPath);
  dir_ = Normalize(parent_ + "/" + kJournalDirName) + "/";
  locator_ = Normalize(cwd_ + "/" + kJournalLocatorName);
  // Recovery has run: a journal directory without a locator changed nothing.
  RemoveTree(base_, WithoutSlash(dir_));
  int fd = base_.Open(locator_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int r = fd < 0 ? fd : WriteText(base_, fd, dir_ + "\n");
  if (fd >= 0) {
    if (r == 0) r = base_.Sync(fd);
    int closed = base_.Close(fd);
    if (r == 0) r = closed;
  }
  if (r == 0) r = SyncDir(base_, cwd_);
  if (r == 0) r = base_.MakeDir(dir_, 0700);
  if (r == 0) r = SyncDir(base_, parent_);
  if (r == 0) r = manifest_ = base_.Open(dir_ + kManifestName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (r >= 0) r = Append(std::string(kManifestHeader) + "\nversion " + Escape(version), true);
  if (r >= 0) r = SyncDir(base_, dir_);
  if (r >= 0) return true;
  CloseManifest();
  Discard(base_, dir_, locator_, cwd_);
  return false;
}

int Journal::Append(const std::string& line, bool sync) {
  if (broken_ || manifest_ < 0) return -EIO;
  int r = WriteText(base_, manifest_, line + "\n");
  if (r == 0 && sync) r = base_.Sync(manifest_);
  if (r == 0) unsyncedNotes_ = unsyncedNotes_ && !sync;
  // A torn line must stay the last one, where recovery ignores it.
  if (r != 0) broken_ = true;
  return r;
}

void Journal::CloseManifest() {
  if (manifest_ >= 0) base_.Close(manifest_);
  manifest_ = -1;
  files_.clear();
}

bool Journal::Commit() {
  if (!Active()) return false;
  if (WriteFailed() || Append(kCommittedMark, true) != 0) {
    Fail(dir_, -EIO);
    return false;
  }
  CloseManifest();
  if (!MoveToTrash()) Discard(base_, dir_, locator_, cwd_);
  return true;
}

// The discard of a committed journal through the open trash: the manifest goes first (from
// then on nothing is undone), then the directory moves into the trash and is removed in the
// background. False when there is no trash for this data path or the move failed; the caller
// then deletes the journal where it is.
bool Journal::MoveToTrash() {
  const std::string trash = Normalize(parent_ + "/" + kJournalTrashName);
  if (openTrash != trash) return false;
  int r = base_.MakeDir(trash, 0700);
  if (r != 0 && r != -EEXIST) return false;
  if (base_.Unlink(dir_ + kManifestName) != 0 || SyncDir(base_, dir_) != 0) return false;
  const std::string target = trash + "/" + std::to_string(++trashSerial);
  if (base_.Rename(WithoutSlash(dir_), target) != 0) return false;
  SyncDir(base_, parent_);
  base_.Unlink(locator_);
  SyncDir(base_, cwd_);
  if (base_.RemoveTreeInBackground(target) != 0) RemoveTree(base_, target);
  return true;
}

bool Journal::RollBack() {
  if (!Active()) return false;
  CloseManifest();
  std::vector<UndoRecord> records;
  for (const std::string& line : lines_) {
    UndoRecord r;
    if (ParseRecord(line, &r)) records.push_back(r);
  }
  if (!UndoAll(base_, dir_, records)) return false;
  Discard(base_, dir_, locator_, cwd_);
  return true;
}

// ---- Recording ----

// Saves the existing file at path. 1: nothing there; 2: a directory (nothing saved).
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

int Journal::SaveExisting(const std::string& path, bool inPlace) {
  struct stat st;
  int r = base_.LinkStat(path, &st);
  if (r == -ENOENT) return 1;
  if (r != 0) return r;
  if (S_ISDIR(st.st_mode)) return 2;
  return inPlace ? SaveByCopy(path, st) : SaveByLink(path, st);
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
  UndoRecord rec{UndoKind::Restore, name, path, 0};
  if ((r = Append(RecordLine(rec), !batching_)) != 0) return r;
  lines_.push_back(RecordLine(rec));
  recorded_.insert(path);
  return 0;
}

int Journal::SaveByLink(const std::string& path, const struct stat& st) {
  // A file that an open descriptor goes on writing cannot share its bytes with the journal.
  if (ChangingFdOn(st.st_dev, st.st_ino) || broken_) return SaveByCopy(path, st);
  const std::string name = std::to_string(nextId_++);
  int r = base_.Link(path, dir_ + name);
  if (r != 0) return SaveByCopy(path, st);
  if (!batching_ && (r = SyncDir(base_, dir_)) != 0) return r;
  UndoRecord rec{UndoKind::Restore, name, path, 0};
  if ((r = Append(RecordLine(rec), !batching_)) != 0) return r;
  lines_.push_back(RecordLine(rec));
  linked_[{st.st_dev, st.st_ino}] = name;
  recorded_.insert(path);
  return 0;
}

int Journal::NoteNew(const std::string& path, bool sync) {
  UndoRecord rec{UndoKind::Remove, path, {}, 0};
  int r = Append(RecordLine(rec), sync);
  if (r != 0) return r;
  unsyncedNotes_ = unsyncedNotes_ || !sync;
  lines_.push_back(RecordLine(rec));
  recorded_.insert(path);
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
  if ((r = Append(RecordLine(rec), true)) != 0) return r;
  lines_.push_back(RecordLine(rec));
  recorded_.insert(path);
  return 0;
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
  if ((r = Append(RecordLine(rec), true)) != 0) return r;
  lines_.push_back(RecordLine(rec));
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
    int r = SaveExisting(file.Path, true);
    if (r < 0) return r;
  }
  int r = SeparateLinked(file.Device, file.Inode);
  if (r < 0) return r;
  file.Prepared = true;
  return 0;
}

// ---- The operations of the seam ----

int Journal::Open(const std::string& path, int flags, mode_t mode) {
  if (!Active()) return base_.Open(path, flags, mode);
  const std::string abs = Absolute(path);
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  bool prepared = false;
  if ((flags & (O_CREAT | O_TRUNC)) != 0) {
    struct stat st;
    int r = base_.LinkStat(abs, &st);
    bool exists = r == 0, isDir = exists && S_ISDIR(st.st_mode);
    if (r != 0 && r != -ENOENT) return base_.Open(path, flags, mode);
    if (!Recorded(abs) && !exists && (flags & O_CREAT) != 0) r = NoteNew(abs, false);
    else if (!Recorded(abs) && exists && !isDir && (flags & O_TRUNC) != 0) r = SaveByCopy(abs, st);
    else r = 0;
    if (r == 0 && exists && !isDir && (flags & O_TRUNC) != 0) r = SeparateLinkedPath(abs);
    if (r != 0) return Fail(abs, r);
    prepared = !exists || (flags & O_TRUNC) != 0;
  }
  int fd = base_.Open(path, flags, mode);
  if (fd < 0) return Watch(abs, fd);
  OpenFile file{abs, writable, prepared, 0, 0, (flags & O_DIRECTORY) != 0};
  struct stat st;
  if (writable && base_.FileStat(fd, &st) == 0) {
    file.Device = st.st_dev;
    file.Inode = st.st_ino;
  }
  files_[fd] = file;
  return fd;
}

int Journal::Close(int fd) {
  int r = base_.Close(fd);
  auto it = files_.find(fd);
  if (it == files_.end()) return r;
  if (it->second.Writable) Watch(it->second.Path, r);
  files_.erase(it);
  return r;
}

int64_t Journal::Write(int fd, const void* buffer, size_t count) {
  auto it = files_.find(fd);
  if (it == files_.end()) return base_.Write(fd, buffer, count);
  if (!it->second.Prepared && it->second.Writable) {
    if (int r = PrepareFd(it->second); r != 0) return Fail(it->second.Path, r);
  }
  int64_t n = base_.Write(fd, buffer, count);
  Watch(it->second.Path, n);
  return n;
}

int Journal::Truncate(int fd, int64_t length) {
  auto it = files_.find(fd);
  if (it == files_.end()) return base_.Truncate(fd, length);
  if (!it->second.Prepared && it->second.Writable) {
    if (int r = PrepareFd(it->second); r != 0) return Fail(it->second.Path, r);
  }
  return Watch(it->second.Path, base_.Truncate(fd, length));
}

int Journal::Sync(int fd) {
  auto it = files_.find(fd);
  if (it == files_.end()) return base_.Sync(fd);
  // A directory made durable makes its new names durable: their notes go first.
  if (it->second.Directory && Active()) {
    if (int r = SyncNotes(); r != 0) return Fail(dir_, r);
  }
  int r = base_.Sync(fd);
  // A failed sync is a failed write whatever the error: the data may be lost.
  if (r < 0 && !(r == -EINVAL && it->second.Directory)) Fail(it->second.Path, r);
  return r;
}

int Journal::SyncFileSystem(int fd) {
  // Everything on the file system becomes durable, new names included: their notes go first.
  if (Active()) {
    if (int r = SyncNotes(); r != 0) return Fail(dir_, r);
  }
  int r = base_.SyncFileSystem(fd);
  auto it = files_.find(fd);
  if (r < 0) Fail(it != files_.end() ? it->second.Path : dir_, r);
  return r;
}

int Journal::Rename(const std::string& from, const std::string& to) {
  if (!Active()) return base_.Rename(from, to);
  const std::string absFrom = Absolute(from), absTo = Absolute(to);
  int r = RecordTarget(absTo);
  if (r == 0) r = RecordSource(absFrom, absTo);
  if (r != 0) return Fail(absTo, r);
  return Watch(absTo, base_.Rename(from, to));
}

int Journal::Unlink(const std::string& path) {
  if (!Active()) return base_.Unlink(path);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    int r = SaveExisting(abs, false);
    if (r < 0) return Fail(abs, r);
  }
  return Watch(abs, base_.Unlink(path));
}

int Journal::MakeDir(const std::string& path, mode_t mode) {
  if (!Active()) return base_.MakeDir(path, mode);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    struct stat st;
    int r = base_.LinkStat(abs, &st);
    if (r == -ENOENT) r = NoteNew(abs, false);
    if (r < 0 && r != -ENOENT) return Fail(abs, r);
  }
  return Watch(abs, base_.MakeDir(path, mode));
}

int Journal::RemoveDir(const std::string& path) {
  if (!Active()) return base_.RemoveDir(path);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    struct stat st;
    if (base_.LinkStat(abs, &st) == 0 && S_ISDIR(st.st_mode)) {
      UndoRecord rec{UndoKind::MakeDir, abs, {}, st.st_mode};
      if (int r = Append(RecordLine(rec), true); r != 0) return Fail(abs, r);
      lines_.push_back(RecordLine(rec));
      recorded_.insert(abs);
    }
  }
  return Watch(abs, base_.RemoveDir(path));
}

int Journal::SetTimes(const std::string& path, const struct timespec times[2]) {
  if (!Active()) return base_.SetTimes(path, times);
  const std::string abs = Absolute(path);
  int r = Recorded(abs) ? 0 : SaveExisting(abs, true);
  if (r >= 0) r = SeparateLinkedPath(abs);
  if (r < 0) return Fail(abs, r);
  return Watch(abs, base_.SetTimes(path, times));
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
    int r = SaveExisting(abs, inPlace);
    if (r < 0) {
      batching_ = false;
      return Fail(abs, r);
    }
    saved = saved || r == 0;
  }
  batching_ = false;
  if (!saved) return 0;
  int r = base_.SyncFileSystem(manifest_);
  if (r == 0) unsyncedNotes_ = false;
  return r != 0 ? Fail(dir_, r) : 0;
}

int Journal::ListDir(const std::string& path, std::vector<DirEntry>* entries) {
  int r = base_.ListDir(path, entries);
  if (r != 0 || !Active() || Absolute(path) != parent_) return r;
  // The program's own directories are no part of the data the step works on.
  std::erase_if(*entries, [](const DirEntry& e) { return e.Name == kJournalDirName || e.Name == kJournalTrashName; });
  return r;
}

// ---- The trash of committed journals ----

JournalTrash::JournalTrash(const std::string& dataPath) {
  if (!openTrash.empty()) return;
  Platform& p = Sys();
  std::string base = dataPath;
  if (base.empty() || base[0] != '/') {
    std::string cwd;
    if (p.RealPath(".", &cwd) != 0) return;
    base = cwd + "/" + base;
  }
  path_ = Normalize(base + "/" + kJournalTrashName);
  // Left by a run that was stopped while it removed committed journals.
  RemoveTree(p, path_);
  openTrash = path_;
}

JournalTrash::~JournalTrash() {
  if (path_.empty()) return;
  openTrash.clear();
  Sys().FinishBackgroundRemovals();
  RemoveTree(Sys(), path_);
}

// ---- Recovery at start-up ----

RecoveryResult RecoverJournal() {
  Platform& p = Sys();
  std::string text;
  int r = ReadWhole(p, kJournalLocatorName, &text);
  if (r == -ENOENT) return RecoveryResult::NoJournal;
  const std::string suffix = std::string("/") + kJournalDirName + "/\n";
  bool valid = r == 0 && text.size() > suffix.size() && text[0] == '/' &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               text.find('\n') == text.size() - 1;
  if (!valid) {
    // A locator torn while it was written: the step had not begun.
    if (r != 0 && r != -EISDIR) return RecoveryResult::Failed;
    p.Unlink(kJournalLocatorName);
    SyncDir(p, ".");
    return RecoveryResult::NoJournal;
  }
  const std::string dir = text.substr(0, text.size() - 1);
  r = ReadWhole(p, dir + kManifestName, &text);
  if (r != 0 && r != -ENOENT) return RecoveryResult::Failed;
  Manifest m = ParseManifest(r == 0 ? text : std::string());
  if (m.Damaged) return RecoveryResult::Failed;
  if (!m.Valid || m.Committed) {
    Discard(p, dir, kJournalLocatorName, ".");
    return m.Committed ? RecoveryResult::Discarded : RecoveryResult::NoJournal;
  }
  if (!UndoAll(p, dir, m.Records)) return RecoveryResult::Failed;
  Discard(p, dir, kJournalLocatorName, ".");
  return RecoveryResult::RolledBack;
}

}  // namespace tarpon
