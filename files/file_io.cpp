/*
 * Turns platform calls, which answer with a count or a negative errno, into IoStatus values, and
 * repeats the ones refused for the moment. A FileHandle carries the descriptor together with what
 * was written through it; closing it passes that on to the barrier's notes, so every way out of a
 * handle has to go through CloseFile or Release. The helpers for whole files build on these
 * primitives: a copy opens, copies and closes through handles, and a move tries a rename before it
 * copies. Renames and erases first flush the noted files unless the step can be undone, so their
 * order of calls matters.
 */
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "files/barrier.h"
#include "files/copy.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "support/strings.h"

namespace tarpon {

void PreserveFiles(Files& files, const std::vector<std::string>& paths, bool inPlace) {
  // An empty list makes no call, so callers need not test for one.
  if (!paths.empty()) files.System().PreserveBeforeChange(paths, inPlace);
}

namespace {

// The status of a platform result on path: success for a non-negative result, else the
// failure of -result.
IoStatus StatusOf(int64_t result, const std::string& path) {
  // Counts and descriptors pass as success along with 0, while -13 becomes the failure of errno
  // 13.
  if (result >= 0) return {};
  return IoStatus::FromErrno(static_cast<int>(-result), path);
}

// The retry loop shared by the retrying primitives: the attempt runs at least once and again
// while it is refused with code 5, pausing after every refused attempt, the last one included.
template <typename Attempt>
IoStatus Retry(Platform& p, Attempt attempt) {
  // With 30 tries and a pause of 100 ms after each, an operation that is refused every time gives
  // up after about three seconds. Any other failure returns at once, since waiting for another
  // node would not cure it.
  IoStatus status;
  for (uint16_t tries = 0; tries < FileRetryCount;) {
    status = attempt();
    ++tries;
    if (status.code() != kIoAccessDenied) break;
    p.SleepMs(FileRetryDelay);
  }
  return status;
}

IoStatus InvalidHandle(const FileHandle& file) { return IoStatus::FromErrno(EBADF, file.Name); }

int AccessFlags(uint8_t mode) {
  // The mask drops the share bit: SharedReadWrite is 66, and 66 & 3 is 2, which opens for reading
  // and writing.
  switch (mode & 3) {
    case kOpenRead: return O_RDONLY;
    case kOpenWrite: return O_WRONLY;
    default: return O_RDWR;
  }
}

// Closes whatever the handle holds, its result unexamined.
void Release(FileHandle& file) {
  if (file.Fd >= 0) file.Fs.System().Close(file.Fd);
  // Name must still be the name Fd was opened under, because the note for the barrier is made from
  // it. A handle that is given a new name has to be closed first.
  if (file.Written) NoteFileWritten(file.Fs, file.Name);
  file.Fd = -1;
  file.Written = false;
  file.BytesWritten = 0;
  file.WriteBackStarted = false;
}

// Opens the file once with flags; refuses directories the way opening one for writing does.
IoStatus OpenOnce(FileHandle& file, int flags) {
  // A handle can be opened again without a close: the file it held is let go first, and its writes
  // are still noted.
  Release(file);
  Platform& p = file.Fs.System();
  int fd = p.Open(file.Name, flags, 0666);
  // Only a plain open falls back to reading. A create that got a read-only descriptor would report
  // success for a file that cannot be written.
  if (fd == -EROFS && (flags & O_ACCMODE) != O_RDONLY && (flags & O_CREAT) == 0) {
    fd = p.Open(file.Name, (flags & ~O_ACCMODE) | O_RDONLY, 0666);
  }
  if (fd < 0) return StatusOf(fd, file.Name);
  struct stat st;
  // The system lets a directory be opened for reading, so the descriptor has to be examined to
  // refuse one in every access mode.
  if (p.FileStat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    p.Close(fd);
    return IoStatus::FromErrno(EISDIR, file.Name);
  }
  file.Fd = fd;
  return {};
}

}  // namespace

FileHandle::~FileHandle() { Release(*this); }

IoStatus OpenRetry(FileHandle& file, uint16_t recordSize, uint8_t openMode) {
  // A record size of 0 becomes 1, because ReadRetry divides by it and seeks multiply by it.
  file.RecSize = recordSize == 0 ? 1 : recordSize;
  return Retry(file.Fs.System(), [&] { return OpenOnce(file, AccessFlags(openMode)); });
}

IoStatus CreateRetry(FileHandle& file, uint16_t recordSize, uint8_t /*openMode*/) {
  file.RecSize = recordSize == 0 ? 1 : recordSize;
  IoStatus status = Retry(file.Fs.System(), [&] { return OpenOnce(file, O_RDWR | O_CREAT | O_TRUNC); });
  if (status.ok()) {
    // Created or cut to nothing: both the file and its directory entry must reach the disk.
    file.Written = true;
    NoteEntryChanged(file.Fs, file.Name);
  }
  return status;
}

IoStatus SeekRetry(FileHandle& file, int32_t position) {
  return Retry(file.Fs.System(), [&]() -> IoStatus {
    if (file.Fd < 0) return InvalidHandle(file);
    // The product is made in 64 bits: record 40000 of 65535 bytes lies at 2621400000, past the
    // range of int32_t. A negative position is refused below.
    int64_t offset = static_cast<int64_t>(position) * file.RecSize;
    if (offset < 0) return IoStatus::FromErrno(EINVAL, file.Name);
    return StatusOf(file.Fs.System().Seek(file.Fd, offset, SEEK_SET), file.Name);
  });
}

namespace {

// Reads up to bytes bytes into p, continuing after short reads until the end of the file.
// total carries the bytes already read across retried attempts, so a refused read resumes
// where the previous attempt stopped. Returns the total or -errno.
int64_t ReadFully(Platform& platform, int fd, uint8_t* p, int64_t bytes, int64_t& total) {
  // If 600 of 1000 bytes arrive and the next read is refused, total stays 600, and the following
  // attempt asks for the remaining 400 at p + 600.
  while (total < bytes) {
    int64_t n = platform.Read(fd, p + total, static_cast<size_t>(bytes - total));
    if (n < 0) return n;
    if (n == 0) break;
    total += n;
  }
  return total;
}

}  // namespace

IoStatus ReadRetry(FileHandle& file, void* buffer, int32_t count, int32_t& done) {
  done = 0;
  // Declared outside the attempt so that it outlives a refusal; reset inside, a retry would put
  // later bytes of the file at the start of the buffer.
  int64_t total = 0;
  return Retry(file.Fs.System(), [&]() -> IoStatus {
    if (file.Fd < 0) return InvalidHandle(file);
    if (count <= 0) return {};
    int64_t n = ReadFully(file.Fs.System(), file.Fd, static_cast<uint8_t*>(buffer), static_cast<int64_t>(count) * file.RecSize, total);
    if (n < 0) return StatusOf(n, file.Name);
    // Only whole records count: 1000 bytes in records of 300 give 3. The other 100 bytes are in
    // the buffer too, and the file position is past them.
    done = static_cast<int32_t>(n / file.RecSize);
    return {};
  });
}

namespace {

// The common body of both write calls. A null digest selects the plain Write; otherwise the digest
// goes to the platform with the bytes.
IoStatus WriteRecords(FileHandle& file, const void* buffer, int32_t count, int32_t& done, const uint64_t* digest) {
  done = 0;
  return Retry(file.Fs.System(), [&]() -> IoStatus {
    if (file.Fd < 0) return InvalidHandle(file);
    if (count <= 0) return {};
    // Set before the write, so that the file is noted for the barrier even when the write fails.
    // New bytes also end the effect of a write-back started earlier, hence the reset of
    // WriteBackStarted.
    file.Written = true;
    file.WriteBackStarted = false;
    const size_t bytes = static_cast<size_t>(count) * file.RecSize;
    int64_t n = digest != nullptr ? file.Fs.System().WriteDigested(file.Fd, buffer, bytes, *digest)
                                  : file.Fs.System().Write(file.Fd, buffer, bytes);
    if (n < 0) return StatusOf(n, file.Name);
    file.BytesWritten += n;
    done = count;
    return {};
  });
}

}  // namespace

IoStatus WriteRetry(FileHandle& file, const void* buffer, int32_t count, int32_t& done) {
  return WriteRecords(file, buffer, count, done, nullptr);
}

IoStatus WriteDigestedRetry(FileHandle& file, const void* buffer, int32_t count, int32_t& done, uint64_t digest) {
  return WriteRecords(file, buffer, count, done, &digest);
}

void FileWrites::Start(std::vector<FileContents>& contents) {
  // A batch still under way must end before its lists are cleared, since the platform is working
  // on them.
  Finish();
  underWay_ = true;
  writes_.clear();
  of_.clear();
  for (FileContents& c : contents) {
    FileHandle& file = *c.File;
    c.Status = {};
    if (file.Fd < 0) {
      c.Status = InvalidHandle(file);
    } else if (c.Count > 0) {
      file.Written = true;
      const size_t bytes = static_cast<size_t>(c.Count) * file.RecSize;
      // Advise looks at the total after this write: 100000 bytes written before and 40000 now make
      // 140000, which reaches the limit of 131072.
      writes_.push_back({file.Fd, c.Buffer, bytes, c.Digest,
                         file.BytesWritten + static_cast<int64_t>(bytes) >= kAdviseWrittenBytes, 0});
      // The pointer leads into the caller's vector, which therefore must not grow, shrink or go
      // away before Finish.
      of_.push_back(&c);
    }
  }
  // A batch without writes never reaches the platform; Finish sees the empty list and returns as
  // well.
  if (!writes_.empty()) files_.System().StartWrites(writes_, parts_);
}

void FileWrites::Finish() {
  if (!underWay_) return;
  // Cleared first, so that a second Finish, such as the destructor's, does nothing.
  underWay_ = false;
  if (writes_.empty()) return;
  Platform& p = files_.System();
  p.FinishWrites(writes_, parts_);
  for (size_t i = 0; i < writes_.size(); ++i) {
    FileContents& c = *of_[i];
    FileHandle& file = *c.File;
    c.Status = StatusOf(writes_[i].Result, file.Name);
    // A refused write is tried again alone, as WriteRetry tries it.
    for (uint16_t tries = 1; c.Status.code() == kIoAccessDenied && tries < FileRetryCount; ++tries) {
      // The batch's own write was the first attempt, so tries starts at 1 and at most 29 follow.
      // The pause comes before each of them.
      p.SleepMs(FileRetryDelay);
      c.Status = StatusOf(p.WriteDigested(file.Fd, c.Buffer, writes_[i].Count, c.Digest), file.Name);
    }
    // Still refused after the last attempt: this pause brings the count to one per refusal, as in
    // Retry.
    if (c.Status.code() == kIoAccessDenied) p.SleepMs(FileRetryDelay);
    if (!c.Status.ok()) continue;
    file.BytesWritten += static_cast<int64_t>(writes_[i].Count);
    // CloseFile skips its own AdviseWritten call when this is set.
    file.WriteBackStarted = writes_[i].Advise;
  }
}

IoStatus ReadOneRetry(FileHandle& file, void* buffer) {
  int64_t total = 0;
  return Retry(file.Fs.System(), [&]() -> IoStatus {
    if (file.Fd < 0) return InvalidHandle(file);
    int64_t n = ReadFully(file.Fs.System(), file.Fd, static_cast<uint8_t*>(buffer), file.RecSize, total);
    if (n < 0) return StatusOf(n, file.Name);
    // A short record is a result of its own and is not retried, since only code 5 keeps the loop
    // going. The bytes that were read are already in the buffer.
    return n == file.RecSize ? IoStatus() : IoStatus(kIoShortRead, 0, file.Name);
  });
}

IoStatus CloseFile(FileHandle& file) {
  if (file.Fd < 0) return {};
  // A large written file starts on its way to the disk now, while the step goes on.
  Platform& p = file.Fs.System();
  // The advice needs the descriptor, so it comes before the close. It is skipped when the last
  // write already started the write-back.
  if (file.Written && file.BytesWritten >= kAdviseWrittenBytes && !file.WriteBackStarted) p.AdviseWritten(file.Fd);
  IoStatus status = StatusOf(p.Close(file.Fd), file.Name);
  if (file.Written) NoteFileWritten(file.Fs, file.Name);
  // The handle is emptied even when the close failed: the descriptor's number may already belong
  // to another file, and a second close could hit that one.
  file.Fd = -1;
  file.Written = false;
  file.BytesWritten = 0;
  file.WriteBackStarted = false;
  return status;
}

IoStatus FileSizeBytes(FileHandle& file, int64_t& size) {
  size = -1;
  struct stat st;
  if (file.Fd < 0) return InvalidHandle(file);
  if (IoStatus status = StatusOf(file.Fs.System().FileStat(file.Fd, &st), file.Name); !status.ok()) return status;
  size = st.st_size;
  return {};
}

IoStatus FilePositionBytes(FileHandle& file, int64_t& position) {
  position = -1;
  if (file.Fd < 0) return InvalidHandle(file);
  // Seeking by 0 from the current place reports the position without moving it.
  const int64_t r = file.Fs.System().Seek(file.Fd, 0, SEEK_CUR);
  if (r < 0) return StatusOf(r, file.Name);
  position = r;
  return {};
}

IoStatus TruncateFile(FileHandle& file, int64_t length) {
  if (file.Fd < 0) return InvalidHandle(file);
  IoStatus status = StatusOf(file.Fs.System().Truncate(file.Fd, length), file.Name);
  // A change of length has to reach the disk like written data, so the close will note the file.
  if (status.ok()) file.Written = true;
  return status;
}

bool SetFileDosDateTime(Files& files, const std::string& name, uint32_t dosDateTime) {
  Platform& p = files.System();
  DateTime d = UnpackDosDateTime(dosDateTime);
  // A DOS date-time is local time without a zone, so the platform converts it to seconds since the
  // epoch.
  LocalTime t{d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second};
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = p.FromLocal(t);
  times[1].tv_nsec = 0;
  if (p.SetTimes(name, times) != 0) return false;
  NoteFileWritten(files, name);
  return true;
}

namespace {

// Gives path the modification time t rounded down to the even second (the resolution the
// copies have always kept), for any date; the access time becomes now.
void KeepModificationTime(Platform& p, const std::string& path, time_t t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  // The added 2 makes the remainder 0 or 1 for times before 1970 too: 7 becomes 6, and -7, whose
  // remainder in C++ is -1, becomes -8 and not -6.
  times[1].tv_sec = t - (((t % 2) + 2) % 2);
  times[1].tv_nsec = 0;
  p.SetTimes(path, times);
}

}  // namespace

IoStatus CopyFileContents(Files& files, const std::string& source, const std::string& target, bool keepTime) {
  FileHandle in(files, source);
  if (IoStatus status = OpenRetry(in, 1, SharedReadWrite); !status.ok()) return status;
  struct stat sourceStat;
  // The time comes from the open source, not from its name, so it belongs to the file whose bytes
  // are copied. When it cannot be read, the copy goes on without it.
  const bool haveTime = keepTime && files.System().FileStat(in.Fd, &sourceStat) == 0;
  FileHandle out(files, target);
  IoStatus status = CreateRetry(out, 1, SharedReadWrite);
  if (!status.ok()) {
    (void)CloseFile(in);
    return status;
  }
  // A failed read ends the copy as a failure, never as a complete copy. A refused attempt
  // goes on from where the one before it stopped.
  Platform& p = files.System();
  // CopyToEnd leaves both positions where it stopped. If it is refused after 300 bytes, the next
  // attempt starts at byte 300 of both files, and BytesWritten adds up the parts.
  status = Retry(p, [&]() -> IoStatus {
    const CopyResult copied = CopyToEnd(p, in.Fd, out.Fd);
    out.BytesWritten += copied.Bytes;
    if (copied.Error == 0) return {};
    return StatusOf(copied.Error, copied.ReadFailed ? in.Name : out.Name);
  });
  // The target is closed before its time is set, as a later write would change the time again. A
  // failed close makes the whole copy a failure.
  status.Update(CloseFile(out));
  if (haveTime && status.ok()) KeepModificationTime(files.System(), target, sourceStat.st_mtim.tv_sec);
  (void)CloseFile(in);
  return status;
}

namespace {

// Makes the written files durable before a change that needs their data on the disk, unless
// the step's journal can take the change back until its last barrier.
IoStatus FlushBeforeChange(Files& files) { return files.Undoable() ? IoStatus() : FlushWrittenFiles(files); }

}  // namespace

IoStatus RenameOver(Files& files, const std::string& source, const std::string& target) {
  if (IoStatus flushed = FlushBeforeChange(files); !flushed.ok()) return flushed;
  // A target that does not exist is the usual reason for a failure here, so the result only
  // decides whether a change is noted; the rename gives the status.
  if (files.System().Unlink(target) == 0) NoteEntryChanged(files, target);
  IoStatus status = StatusOf(files.System().Rename(source, target), target);
  if (status.ok()) {
    NoteEntryChanged(files, source);
    NoteEntryChanged(files, target);
    // The data is still waiting for the barrier, now under another name, so its note moves along
    // with it.
    MoveFileWritten(files, source, target);
  }
  return status;
}


IoStatus MoveFileOver(Files& files, const std::string& source, const std::string& target) {
  // Nothing changes while the new data may not be on the disk.
  if (IoStatus flushed = FlushBeforeChange(files); !flushed.ok()) return flushed;
  // A rename that fails (another file system) is no failure of the move: the copy takes over.
  if (RenameOver(files, source, target).ok()) return {};
  IoStatus status = CopyFileContents(files, source, target, true);
  // The source goes only after the copy and its close succeeded. EraseFile flushes first unless
  // the step can be undone, so the copy reaches the disk before the source is erased. A failed
  // erase leaves both files and does not fail the move.
  if (status.ok()) (void)EraseFile(files, source);
  return status;
}

IoStatus EraseFile(Files& files, const std::string& name) {
  // Forgotten before the flush, so that the barrier does not sync a file that is about to vanish.
  ForgetFileWritten(files, name);
  if (IoStatus flushed = FlushBeforeChange(files); !flushed.ok()) return flushed;
  IoStatus status = StatusOf(files.System().Unlink(name), name);
  if (status.ok()) NoteEntryChanged(files, name);
  return status;
}

bool PathExists(Files& files, const std::string& name) {
  if (name.empty()) return false;
  return files.System().Access(name, F_OK) == 0;
}

bool IsDirectory(Files& files, const std::string& path) {
  if (path.empty()) return false;
  // The added "/." resolves only through a directory, and a link to a directory counts as one.
  std::string p = StripTrailing(path, '/') + "/.";
  struct stat st;
  return files.System().Stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

IoStatus MakeDirPath(Files& files, const std::string& path) {
  std::string rest = WithTrailingSlash(path);
  if (IsDirectory(files, rest)) return {};
  std::string prefix;
  // Works from the top down: for "a/b" the prefixes are "a/" and then "a/b/". Existing ones are
  // passed over, and directories made before a failure stay.
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    prefix += rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
    if (IsDirectory(files, prefix)) continue;
    if (IoStatus status = StatusOf(files.System().MakeDir(prefix, 0777), prefix); !status.ok()) return status;
    NoteEntryChanged(files, prefix);
  }
  return {};
}

std::vector<std::string> DirFiles(Files& files, const std::string& directory, const std::string& keepName) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  // A directory that cannot be listed gives the same empty result as one without files.
  if (files.System().ListDir(directory, &entries) != 0) return names;
  std::string keep = UpperText(keepName);
  for (const DirEntry& e : entries) {
    if (!e.IsFile || e.Name.empty() || e.Name[0] == '.') continue;
    if (!keep.empty() && UpperText(e.Name) == keep) continue;
    names.push_back(ShortCat({directory, e.Name}));
  }
  return names;
}

void EraseDirFiles(Files& files, const std::string& directory, const std::string& keepName) {
  const std::vector<std::string> names = DirFiles(files, directory, keepName);
  // Announced together, the erasures cost a journal one sync instead of two per file.
  PreserveFiles(files, names, false);
  // One file that cannot be erased does not stop the others, and the caller is not told.
  for (const std::string& name : names) (void)EraseFile(files, name);
}

IoStatus RemoveDir(Files& files, const std::string& path) {
  std::string p = StripTrailing(path, '/') + "/";
  if (IoStatus status = StatusOf(files.System().RemoveDir(p), p); !status.ok()) return status;
  NoteEntryChanged(files, p);
  return {};
}

std::string WriteErrorLine(const std::string& path) {
  // Without the trailing slash removed, the last name would be empty: "/data/themes/" gives
  // "UNABLE TO WRITE THEMES".
  std::string name = StripTrailing(path, '/');
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return "UNABLE TO WRITE " + UpperText(name);
}

std::string PathKey(Files& files, const std::string& path) {
  std::string resolved;
  if (!path.empty() && files.System().RealPath(path, &resolved) == 0) return resolved;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // If "/x/link" leads to "/y" and holds no "new.dat", the path "/x/link/new.dat" gets the key
  // "/y/new.dat", the one it will resolve to once a plain file is made there.
  if (!path.empty() && files.System().RealPath(ParentOf(path), &resolved) == 0) {
    return ShortCat({WithTrailingSlash(resolved), name});
  }
  return path;
}

const std::string& ResolvedDirectories::Of(const std::string& dir) {
  // Failures are remembered too: a directory that did not resolve stays "" for this object even if
  // it is made later.
  if (auto it = resolved_.find(dir); it != resolved_.end()) return it->second;
  const size_t slash = dir.find_last_of('/');
  const std::string name = slash == std::string::npos ? std::string() : dir.substr(slash + 1);
  std::string real;
  struct stat st;
  // LinkStat does not follow a link, so a link fails the directory test and goes to RealPath. So
  // do "." and "..", which cannot simply be appended to a parent, and a directory directly under
  // the root, which ends the recursion.
  if (!name.empty() && name != "." && name != ".." && slash > 0 && platform_->LinkStat(dir, &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    const std::string& parent = Of(ParentOf(dir));
    if (!parent.empty()) real = ShortCat({WithTrailingSlash(parent), name});
  }
  if (real.empty() && platform_->RealPath(dir, &real) != 0) real.clear();
  // References into an unordered_map survive later insertions, so callers may keep the result
  // while other directories are added.
  return resolved_.emplace(dir, std::move(real)).first->second;
}

std::string WithTrailingSlash(const std::string& path) {
  // An empty path becomes the root, so a caller that means the current directory has to pass "."
  // instead.
  if (path.empty()) return "/";
  char last = path.back();
  return (last == '/' || last == '\\') ? path : path + "/";
}

std::string StripExtension(const std::string& name) {
  // The last dot anywhere in the text cuts it, so name should be a bare file name: "notes.tar.gz"
  // becomes "notes.tar".
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace tarpon
