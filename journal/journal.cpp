#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/crc64.h"
#include "journal/journal_io.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "files/paths.h"

namespace tarpon {

using journal_io::RemoveTree;
using journal_io::WriteText;

bool IsWriteIoError(int error) { return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG; }

Journal::Journal(Platform& base, CommittedJournals* committed) : ForwardingPlatform(base), committed_(committed) {}

Journal::~Journal() {
  // Neither committed nor rolled back: the journal stays for the recovery at the next start.
  if (manifest_ >= 0) base_.Close(manifest_);
}

std::string Journal::Absolute(const std::string& path) const {
  return NormalizePath(!path.empty() && path[0] == '/' ? path : cwd_ + "/" + path);
}

int Journal::Fail(const std::string& path, int result) {
  const std::string& failed = path.empty() ? dir_ : path;
  failure_.Update(result < 0 ? IoStatus::FromErrno(-result, failed) : IoStatus(kIoWriteError, 0, failed));
  return result;
}

int Journal::Watch(const std::string& path, int64_t result) {
  if (result < 0 && IsWriteIoError(static_cast<int>(-result))) Fail(path, static_cast<int>(result));
  return result < 0 ? static_cast<int>(result) : 0;
}

bool Journal::Begin(const std::string& version) {
  if (base_.RealPath(".", &cwd_) != 0) return false;
  dir_ = NormalizePath(cwd_ + "/" + kJournalDirName) + "/";
  // Recovery has run: a journal directory still there changed nothing.
  RemoveTree(base_, WithoutTrailingSlash(dir_));
  undoStep_ = committed_ != nullptr ? committed_->NextStepNumber() : 0;
  crc_ = kCrc64Initial;
  int r = base_.MakeDir(dir_, 0700);
  if (r == 0) r = manifest_ = base_.Open(dir_ + kManifestName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600);
  // Nothing has changed yet, so nothing depends on the journal: its directory and head become
  // durable with its first record, before the first change (a journal a crash leaves without
  // its head changed nothing, and recovery removes it).
  if (r >= 0) r = Append(ManifestHead(version, cwd_, undoStep_));
  if (r >= 0) {
    journalFilesChanged_ = true;
    return true;
  }
  CloseManifest();
  DiscardJournal(base_, dir_);
  return false;
}

int Journal::Record(const UndoRecord& record, bool beforeChange) {
  if (int r = Append(RecordLine(record)); r != 0) return r;
  if (beforeChange) {
    pending_ = true;
  } else {
    unsyncedNotes_ = true;
  }
  records_.push_back(record);
  // A directory's rename back says nothing about the paths now there.
  if (record.Kind != UndoKind::Moved) recorded_.insert(record.Kind == UndoKind::Restore ? record.Second : record.First);
  return 0;
}

int Journal::Append(const std::string& line) {
  if (broken_ || manifest_ < 0) return -EIO;
  const std::string text = line + "\n";
  int r = WriteText(base_, manifest_, text);
  if (r == 0) crc_ = Crc64Update(crc_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  // A torn line must stay the last one, where recovery ignores it.
  if (r != 0) broken_ = true;
  return r;
}

int Journal::MakeDurable() {
  if (broken_ || manifest_ < 0) return -EIO;
  // A sync of the manifest alone covers its own bytes; saved files, links and the journal's
  // directory entries since the last durable point need the whole file system synced, which
  // one syncfs does for all of them at once.
  int r = journalFilesChanged_ ? base_.SyncFileSystem(manifest_) : base_.Sync(manifest_);
  if (r != 0) {
    broken_ = true;
    return r;
  }
  pending_ = unsyncedNotes_ = journalFilesChanged_ = false;
  return 0;
}

int Journal::Settle() { return pending_ ? MakeDurable() : 0; }

void Journal::CloseManifest() {
  if (manifest_ >= 0) base_.Close(manifest_);
  manifest_ = -1;
  files_.clear();
}

bool Journal::Commit(const std::string& to) {
  if (!Active()) return false;
  if (!failure_.ok() || Append(CommittedLine(to, crc_)) != 0 || MakeDurable() != 0) {
    Fail(dir_, -EIO);
    return false;
  }
  CloseManifest();
  handedOver_ = HandOver();
  // A journal that belongs to the undo data is never deleted: recovery takes it over.
  if (!handedOver_ && undoStep_ == 0) DiscardJournal(base_, dir_);
  return true;
}

// Hands a committed journal to where committed journals go. False when there is no such place
// or it could not take the journal.
bool Journal::HandOver() {
  if (committed_ == nullptr) return false;
  committed_->NoteWritten(written_);
  return committed_->Take(base_, WithoutTrailingSlash(dir_), cwd_, records_);
}

bool Journal::RollBack() {
  if (!Active()) return false;
  CloseManifest();
  if (!UndoAll(base_, dir_, records_)) return false;
  DiscardJournal(base_, dir_);
  return true;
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
    if (!Recorded(abs) && !exists && (flags & O_CREAT) != 0) r = NoteCreated(abs);
    else if (!Recorded(abs) && exists && !isDir && (flags & O_TRUNC) != 0) r = SaveByCopy(abs, st);
    else r = 0;
    if (r == 0 && exists && !isDir && (flags & O_TRUNC) != 0) r = SeparateLinkedPath(abs);
    if (r == 0) r = Settle();
    if (r != 0) return Fail(abs, r);
    prepared = !exists || (flags & O_TRUNC) != 0;
  }
  int fd = base_.Open(path, flags, mode);
  if (fd < 0) return Watch(abs, fd);
  OpenFile file{abs, writable, prepared, 0, 0, (flags & O_DIRECTORY) != 0};
  struct stat st;
  if (base_.FileStat(fd, &st) == 0) {
    file.Device = st.st_dev;
    file.Inode = st.st_ino;
    if (writable) {
      written_[{st.st_dev, st.st_ino}] = WrittenFile{};
      // Two descriptors writing one file make no single stream.
      bool alone = true;
      for (auto& [other, f] : files_) {
        if (f.Writable && f.Device == st.st_dev && f.Inode == st.st_ino) f.Streaming = alone = false;
      }
      file.Streaming = alone && st.st_size == 0 && S_ISREG(st.st_mode);
    }
  }
  files_[fd] = file;
  return fd;
}

int Journal::Close(int fd) {
  int r = base_.Close(fd);
  auto it = files_.find(fd);
  if (it == files_.end()) return r;
  const OpenFile f = it->second;
  if (f.Writable) Watch(f.Path, r);
  const std::pair<uint64_t, uint64_t> id{f.Device, f.Inode};
  files_.erase(it);
  if (f.Writable && f.Streaming && r == 0) written_[id] = WrittenFile{f.Offset, f.Given.value_or(f.Digest.Value())};
  return r;
}

// A read that finds bytes or a seek elsewhere on a file being written moves its position: what
// follows is no longer one stream from its start.
int64_t Journal::Read(int fd, void* buffer, size_t count) {
  const int64_t n = base_.Read(fd, buffer, count);
  auto it = files_.find(fd);
  if (it != files_.end() && n != 0) it->second.Streaming = false;
  return n;
}

int64_t Journal::Seek(int fd, int64_t offset, int whence) {
  const int64_t r = base_.Seek(fd, offset, whence);
  auto it = files_.find(fd);
  if (it != files_.end() && r != it->second.Offset) it->second.Streaming = false;
  return r;
}

int64_t Journal::Write(int fd, const void* buffer, size_t count) { return WriteStream(fd, buffer, count, nullptr); }

int64_t Journal::WriteDigested(int fd, const void* buffer, size_t count, uint64_t digest) {
  return WriteStream(fd, buffer, count, &digest);
}

int64_t Journal::WriteStream(int fd, const void* buffer, size_t count, const uint64_t* digest) {
  auto it = files_.find(fd);
  if (it == files_.end()) return base_.Write(fd, buffer, count);
  if (int r = BeforeWrite(it->second); r != 0) return r;
  const int64_t n = base_.Write(fd, buffer, count);
  AfterWrite(it->second, buffer, count, digest, n);
  return n;
}

int Journal::BeforeWrite(OpenFile& f) {
  if (!f.Prepared && f.Writable) {
    if (int r = PrepareFd(f); r != 0) return Fail(f.Path, r);
  }
  if (int r = Settle(); r != 0) return Fail(f.Path, r);
  return 0;
}

void Journal::AfterWrite(OpenFile& f, const void* buffer, size_t count, const uint64_t* digest, int64_t n) {
  // A given digest stands for the whole file only as its first write; a write after it could
  // not be added to it.
  if (f.Streaming && n == static_cast<int64_t>(count) && !f.Given) {
    if (digest != nullptr && f.Offset == 0) {
      f.Given = *digest;
    } else {
      f.Digest.Update(static_cast<const uint8_t*>(buffer), count);
    }
    f.Offset += n;
  } else {
    f.Streaming = false;
  }
  Watch(f.Path, n);
}

void Journal::StartWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) {
  // Each file's save and the records it needs come first, as before its own write; the writes
  // that may then go ahead go down together.
  started_.clear();
  startedFrom_.clear();
  for (size_t i = 0; i < writes.size(); ++i) {
    FileWrite& w = writes[i];
    if (auto it = files_.find(w.Fd); it != files_.end()) {
      if (int r = BeforeWrite(it->second); r != 0) {
        w.Result = r;
        continue;
      }
    }
    started_.push_back(w);
    startedFrom_.push_back(i);
  }
  base_.StartWrites(started_, parts);
}

void Journal::FinishWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) {
  base_.FinishWrites(started_, parts);
  for (size_t k = 0; k < started_.size(); ++k) {
    FileWrite& w = writes[startedFrom_[k]];
    w.Result = started_[k].Result;
    if (auto it = files_.find(w.Fd); it != files_.end()) AfterWrite(it->second, w.Buffer, w.Count, &w.Digest, w.Result);
  }
  started_.clear();
  startedFrom_.clear();
}

int Journal::Truncate(int fd, int64_t length) {
  auto it = files_.find(fd);
  if (it == files_.end()) return base_.Truncate(fd, length);
  if (!it->second.Prepared && it->second.Writable) {
    if (int r = PrepareFd(it->second); r != 0) return Fail(it->second.Path, r);
  }
  if (int r = Settle(); r != 0) return Fail(it->second.Path, r);
  it->second.Streaming = it->second.Streaming && length == it->second.Offset;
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
  // Records of changes still to come need no sync of their own: this one covers them.
  if (Active() && unsyncedNotes_) {
    if (int r = MakeDurable(); r != 0) return Fail(dir_, r);
  }
  int r = base_.SyncFileSystem(fd);
  auto it = files_.find(fd);
  if (r < 0) Fail(it != files_.end() ? it->second.Path : dir_, r);
  if (r == 0 && Active() && !broken_) pending_ = journalFilesChanged_ = false;
  return r;
}

int Journal::ChangeMode(int fd, mode_t mode) {
  auto it = files_.find(fd);
  if (it == files_.end() || !Active()) return base_.ChangeMode(fd, mode);
  // The mode belongs to the file: its copy in the journal keeps the old one.
  if (!it->second.Prepared) {
    if (int r = PrepareFd(it->second); r != 0) return Fail(it->second.Path, r);
  }
  if (int r = Settle(); r != 0) return Fail(it->second.Path, r);
  return Watch(it->second.Path, base_.ChangeMode(fd, mode));
}

int Journal::Link(const std::string& existing, const std::string& name) {
  if (!Active()) return base_.Link(existing, name);
  const std::string abs = Absolute(name);
  if (!Recorded(abs)) {
    struct stat st;
    int r = base_.LinkStat(abs, &st);
    if (r == -ENOENT) r = NoteCreated(abs);
    if (r != 0 && r != -EEXIST) return Fail(abs, r);
  }
  if (int r = Settle(); r != 0) return Fail(abs, r);
  return Watch(abs, base_.Link(existing, name));
}

int Journal::Rename(const std::string& from, const std::string& to) {
  if (!Active()) return base_.Rename(from, to);
  const std::string absFrom = Absolute(from), absTo = Absolute(to);
  int r = RecordTarget(absTo);
  if (r == 0) r = RecordSource(absFrom, absTo);
  if (r == 0) r = Settle();
  if (r != 0) return Fail(absTo, r);
  return Watch(absTo, base_.Rename(from, to));
}

int Journal::Unlink(const std::string& path) {
  if (!Active()) return base_.Unlink(path);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    bool saved;
    if (int r = SaveExisting(abs, false, &saved); r != 0) return Fail(abs, r);
  }
  if (int r = Settle(); r != 0) return Fail(abs, r);
  return Watch(abs, base_.Unlink(path));
}

int Journal::MakeDir(const std::string& path, mode_t mode) {
  if (!Active()) return base_.MakeDir(path, mode);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    struct stat st;
    int r = base_.LinkStat(abs, &st);
    if (r == -ENOENT) r = NoteCreated(abs);
    if (r < 0 && r != -ENOENT) return Fail(abs, r);
  }
  if (int r = Settle(); r != 0) return Fail(abs, r);
  return Watch(abs, base_.MakeDir(path, mode));
}

int Journal::RemoveDir(const std::string& path) {
  if (!Active()) return base_.RemoveDir(path);
  const std::string abs = Absolute(path);
  if (!Recorded(abs)) {
    struct stat st;
    if (base_.LinkStat(abs, &st) == 0 && S_ISDIR(st.st_mode)) {
      UndoRecord rec{UndoKind::MakeDir, abs, {}, st.st_mode};
      if (int r = Record(rec, true); r != 0) return Fail(abs, r);
    }
  }
  if (int r = Settle(); r != 0) return Fail(abs, r);
  return Watch(abs, base_.RemoveDir(path));
}

int Journal::SetTimes(const std::string& path, const struct timespec times[2]) {
  if (!Active()) return base_.SetTimes(path, times);
  const std::string abs = Absolute(path);
  bool saved;
  int r = Recorded(abs) ? 0 : SaveExisting(abs, true, &saved);
  if (r == 0) r = SeparateLinkedPath(abs);
  if (r == 0) r = Settle();
  if (r != 0) return Fail(abs, r);
  return Watch(abs, base_.SetTimes(path, times));
}

int Journal::ListDir(const std::string& path, std::vector<DirEntry>* entries) {
  int r = base_.ListDir(path, entries);
  if (r != 0 || !Active() || Absolute(path) != cwd_) return r;
  // The program's own files are no part of the data the step works on.
  std::erase_if(*entries, [](const DirEntry& e) { return e.Name.rfind(kOwnFilePrefix, 0) == 0; });
  return r;
}

}  // namespace tarpon
