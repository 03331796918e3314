#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "files/barrier.h"
#include "support/change_failure.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "support/strings.h"

namespace tarpon {

int32_t LastFileError = 0;
uint8_t FileOpenMode = 2;

void PreserveFiles(const std::vector<std::string>& paths, bool inPlace) {
  if (!paths.empty()) Sys().PreserveBeforeChange(paths, inPlace);
}

int32_t IoCodeFromErrno(int error) {
  switch (error) {
    case 0: return kIoSuccess;
    case ENOENT: return kIoFileNotFound;
    case ENAMETOOLONG: return kIoPathNotFound;
    case ENFILE:
    case EMFILE: return kIoTooManyOpenFiles;
    case EACCES:
    case EBUSY:
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
    case EROFS: return kIoAccessDenied;
    case EBADF: return kIoInvalidHandle;
    case EINTR:
    case EIO:
    case EAGAIN:
    case ENOSPC:
    case EPIPE: return kIoWriteError;
    case ENOMEM:
    case EFAULT: return kIoOutOfMemory;
    case EINVAL: return kIoInvalidArgument;
    default: return error;
  }
}

namespace {

// The error number of the last failed platform call that CodeOf classified: the reason a
// failed change reports (change_failure.h).
int lastErrno = 0;

// Code of a platform result: 0 for a non-negative result, else the classified -errno.
int32_t CodeOf(int64_t result) {
  if (result >= 0) return 0;
  lastErrno = static_cast<int>(-result);
  return IoCodeFromErrno(lastErrno);
}

// Notes why changing path failed: the last error classified, or one that had no error number
// (a directory opened for writing) as the I/O code's nearest.
void NoteFailed(const std::string& path) {
  NoteChangeFailure(path, lastErrno != 0 ? lastErrno : EIO);
}

// The retry loop shared by the retrying primitives: the attempt runs at least once and again
// while it is refused with code 5, pausing after every refused attempt, the last one included.
template <typename Attempt>
bool Retry(Attempt attempt) {
  LastFileError = kIoAccessDenied;
  for (uint16_t tries = 0; tries < FileRetryCount && LastFileError == kIoAccessDenied;) {
    LastFileError = attempt();
    ++tries;
    if (LastFileError == kIoAccessDenied) Sys().SleepMs(FileRetryDelay);
  }
  return LastFileError == kIoSuccess;
}

// Same, with the process-wide open mode set to openMode during each attempt.
template <typename Attempt>
bool RetryWithMode(uint8_t openMode, Attempt attempt) {
  return Retry([&] {
    uint8_t saved = FileOpenMode;
    FileOpenMode = openMode;
    int32_t code = attempt();
    FileOpenMode = saved;
    return code;
  });
}

int AccessFlags(uint8_t mode) {
  switch (mode & 3) {
    case kOpenRead: return O_RDONLY;
    case kOpenWrite: return O_WRONLY;
    default: return O_RDWR;
  }
}

// Closes whatever the handle holds without touching LastFileError.
void Release(FileHandle& file) {
  if (file.Fd >= 0) Sys().Close(file.Fd);
  if (file.Written) NoteFileWritten(file.Name);
  file.Fd = -1;
  file.Written = false;
  file.BytesWritten = 0;
}

// Opens the file once with flags; refuses directories the way opening one for writing does.
int32_t OpenOnce(FileHandle& file, int flags) {
  Release(file);
  int fd = Sys().Open(file.Name, flags, 0666);
  if (fd == -EROFS && (flags & O_ACCMODE) != O_RDONLY && (flags & O_CREAT) == 0) {
    fd = Sys().Open(file.Name, (flags & ~O_ACCMODE) | O_RDONLY, 0666);
  }
  if (fd < 0) return CodeOf(fd);
  struct stat st;
  if (Sys().FileStat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    Sys().Close(fd);
    lastErrno = EISDIR;
    return kIoAccessDenied;
  }
  file.Fd = fd;
  return kIoSuccess;
}

}  // namespace

FileHandle::~FileHandle() { Release(*this); }

bool OpenRetry(FileHandle& file, uint16_t recordSize, uint8_t openMode) {
  file.RecSize = recordSize == 0 ? 1 : recordSize;
  return RetryWithMode(openMode, [&] { return OpenOnce(file, AccessFlags(FileOpenMode)); });
}

bool CreateRetry(FileHandle& file, uint16_t recordSize, uint8_t openMode) {
  file.RecSize = recordSize == 0 ? 1 : recordSize;
  bool ok = RetryWithMode(openMode, [&] { return OpenOnce(file, O_RDWR | O_CREAT | O_TRUNC); });
  if (!ok) NoteFailed(file.Name);
  if (ok) {
    // Created or cut to nothing: both the file and its directory entry must reach the disk.
    file.Written = true;
    NoteEntryChanged(file.Name);
  }
  return ok;
}

bool SeekRetry(FileHandle& file, int32_t position) {
  return Retry([&]() -> int32_t {
    if (file.Fd < 0) return kIoInvalidHandle;
    int64_t offset = static_cast<int64_t>(position) * file.RecSize;
    if (offset < 0) return kIoInvalidArgument;
    return CodeOf(Sys().Seek(file.Fd, offset, SEEK_SET));
  });
}

namespace {

// Reads up to bytes bytes into p, continuing after short reads until the end of the file.
// total carries the bytes already read across retried attempts, so a refused read resumes
// where the previous attempt stopped. Returns the total or -errno.
int64_t ReadFully(int fd, uint8_t* p, int64_t bytes, int64_t& total) {
  while (total < bytes) {
    int64_t n = Sys().Read(fd, p + total, static_cast<size_t>(bytes - total));
    if (n < 0) return n;
    if (n == 0) break;
    total += n;
  }
  return total;
}

}  // namespace

bool ReadRetry(FileHandle& file, void* buffer, int32_t count, int32_t& done) {
  done = 0;
  int64_t total = 0;
  return Retry([&]() -> int32_t {
    if (file.Fd < 0) return kIoInvalidHandle;
    if (count <= 0) return kIoSuccess;
    int64_t n = ReadFully(file.Fd, static_cast<uint8_t*>(buffer), static_cast<int64_t>(count) * file.RecSize, total);
    if (n < 0) return CodeOf(n);
    done = static_cast<int32_t>(n / file.RecSize);
    return kIoSuccess;
  });
}

bool WriteRetry(FileHandle& file, const void* buffer, int32_t count, int32_t& done) {
  done = 0;
  const bool ok = Retry([&]() -> int32_t {
    if (file.Fd < 0) return kIoInvalidHandle;
    if (count <= 0) return kIoSuccess;
    file.Written = true;
    int64_t n = Sys().Write(file.Fd, buffer, static_cast<size_t>(count) * file.RecSize);
    if (n < 0) return CodeOf(n);
    file.BytesWritten += n;
    done = count;
    return kIoSuccess;
  });
  if (!ok) NoteFailed(file.Name);
  return ok;
}

bool ReadOneRetry(FileHandle& file, void* buffer) {
  int64_t total = 0;
  return Retry([&]() -> int32_t {
    if (file.Fd < 0) return kIoInvalidHandle;
    int64_t n = ReadFully(file.Fd, static_cast<uint8_t*>(buffer), file.RecSize, total);
    if (n < 0) return CodeOf(n);
    return n == file.RecSize ? kIoSuccess : kIoShortRead;
  });
}

int32_t CloseFile(FileHandle& file) {
  if (file.Fd < 0) return kIoSuccess;
  // A large written file starts on its way to the disk now, while the step goes on.
  if (file.Written && file.BytesWritten >= kAdviseWrittenBytes) Sys().AdviseWritten(file.Fd);
  int32_t code = CodeOf(Sys().Close(file.Fd));
  if (code != kIoSuccess && file.Written) NoteFailed(file.Name);
  if (file.Written) NoteFileWritten(file.Name);
  file.Fd = -1;
  file.Written = false;
  file.BytesWritten = 0;
  LastFileError = code;
  return code;
}

int64_t FileSizeBytes(FileHandle& file) {
  struct stat st;
  int r = file.Fd < 0 ? -EBADF : Sys().FileStat(file.Fd, &st);
  if (r < 0) {
    LastFileError = CodeOf(r);
    return -1;
  }
  return st.st_size;
}

int64_t FilePositionBytes(FileHandle& file) {
  int64_t r = file.Fd < 0 ? -EBADF : Sys().Seek(file.Fd, 0, SEEK_CUR);
  if (r < 0) {
    LastFileError = CodeOf(r);
    return -1;
  }
  return r;
}

bool TruncateFile(FileHandle& file, int64_t length) {
  LastFileError = file.Fd < 0 ? kIoInvalidHandle : CodeOf(Sys().Truncate(file.Fd, length));
  if (LastFileError != kIoSuccess) NoteFailed(file.Name);
  if (LastFileError == kIoSuccess) file.Written = true;
  return LastFileError == kIoSuccess;
}

uint32_t FileDosDateTime(const std::string& name) {
  struct stat st;
  if (Sys().Stat(name, &st) != 0) return 0;
  LocalTime t = Sys().ToLocal(st.st_mtim.tv_sec);
  DateTime d{static_cast<uint16_t>(t.Year), static_cast<uint16_t>(t.Month), static_cast<uint16_t>(t.Day),
             static_cast<uint16_t>(t.Hour), static_cast<uint16_t>(t.Minute), static_cast<uint16_t>(t.Second)};
  return PackDosDateTime(d);
}

bool SetFileDosDateTime(const std::string& name, uint32_t dosDateTime) {
  DateTime d = UnpackDosDateTime(dosDateTime);
  LocalTime t{d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second};
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = Sys().FromLocal(t);
  times[1].tv_nsec = 0;
  if (Sys().SetTimes(name, times) != 0) return false;
  NoteFileWritten(name);
  return true;
}

namespace {

// Gives path the modification time t rounded down to the even second (the resolution the
// copies have always kept), for any date; the access time becomes now.
void KeepModificationTime(const std::string& path, time_t t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = t - (((t % 2) + 2) % 2);
  times[1].tv_nsec = 0;
  Sys().SetTimes(path, times);
}

}  // namespace

bool CopyFileContents(const std::string& source, const std::string& target, bool keepTime) {
  FileOpenMode = SharedReadWrite;
  FileHandle in(source);
  if (!OpenRetry(in, 1, FileOpenMode)) return false;
  struct stat sourceStat;
  const bool haveTime = keepTime && Sys().FileStat(in.Fd, &sourceStat) == 0;
  FileHandle out(target);
  if (!CreateRetry(out, 1, FileOpenMode)) {
    int32_t code = LastFileError;
    CloseFile(in);
    LastFileError = code;
    return false;
  }
  std::vector<uint8_t> block(32768);
  int32_t read = 0, written = 0;
  bool ok = true;
  do {
    // A failed read ends the copy as a failure, never as a complete copy.
    if (!ReadRetry(in, block.data(), static_cast<int32_t>(block.size()), read)) ok = false;
    written = 0;
    if (ok && read > 0 && !WriteRetry(out, block.data(), read, written)) ok = false;
  } while (ok && read > 0 && written == read);
  int32_t code = ok ? kIoSuccess : LastFileError;
  if (CloseFile(out) != kIoSuccess && code == kIoSuccess) code = LastFileError;
  if (haveTime && code == kIoSuccess) KeepModificationTime(target, sourceStat.st_mtim.tv_sec);
  CloseFile(in);
  LastFileError = code;
  return code == kIoSuccess && written == read;
}

namespace {

// RenameOver without noting a failed rename: the move falls back to a copy then.
uint8_t RenameOnce(const std::string& source, const std::string& target) {
  if (!FlushWrittenFiles()) return static_cast<uint8_t>(kIoWriteError);
  if (Sys().Unlink(target) == 0) NoteEntryChanged(target);
  int32_t code = CodeOf(Sys().Rename(source, target));
  if (code == kIoSuccess) {
    NoteEntryChanged(source);
    NoteEntryChanged(target);
  }
  return static_cast<uint8_t>(code & 0xFF);
}

}  // namespace

uint8_t RenameOver(const std::string& source, const std::string& target) {
  const uint8_t code = RenameOnce(source, target);
  if (code != 0 && code != kIoWriteError) NoteFailed(target);
  return code;
}

int32_t MoveFileOver(const std::string& source, const std::string& target) {
  // Nothing changes while the new data may not be on the disk.
  if (!FlushWrittenFiles()) return LastFileError = kIoWriteError;
  if (RenameOnce(source, target) == 0) return 0;
  if (CopyFileContents(source, target, true)) {
    EraseFile(source);
    return 0;
  }
  return LastFileError;
}

bool EraseFile(const std::string& name) {
  ForgetFileWritten(name);
  if (!FlushWrittenFiles()) {
    LastFileError = kIoWriteError;
    return false;
  }
  uint8_t saved = FileOpenMode;
  FileOpenMode = SharedReadWrite;
  LastFileError = CodeOf(Sys().Unlink(name));
  FileOpenMode = saved;
  if (LastFileError == kIoSuccess) NoteEntryChanged(name);
  return LastFileError == kIoSuccess;
}

bool PathExists(const std::string& name) {
  if (name.empty()) return false;
  return Sys().Access(name, F_OK) == 0;
}

bool IsDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::string p = StripTrailing(path, '/') + "/.";
  struct stat st;
  return Sys().Stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirPath(const std::string& path) {
  std::string rest = WithTrailingSlash(path);
  if (IsDirectory(rest)) return true;
  std::string prefix;
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    prefix += rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
    if (IsDirectory(prefix)) continue;
    if (Sys().MakeDir(prefix, 0777) != 0) return false;
    NoteEntryChanged(prefix);
  }
  return true;
}

void EraseDirFiles(const std::string& directory, const std::string& keepName) {
  std::vector<DirEntry> entries;
  if (Sys().ListDir(directory, &entries) != 0) return;
  std::string keep = UpperText(keepName);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) {
    if (!e.IsFile || e.Name.empty() || e.Name[0] == '.') continue;
    if (!keep.empty() && UpperText(e.Name) == keep) continue;
    names.push_back(ShortCat({directory, e.Name}));
  }
  // Announced together, the erasures cost a journal one sync instead of two per file.
  PreserveFiles(names, false);
  for (const std::string& name : names) EraseFile(name);
}

bool RemoveDir(const std::string& path) {
  std::string p = StripTrailing(path, '/') + "/";
  if (Sys().RemoveDir(p) != 0) return false;
  NoteEntryChanged(p);
  return true;
}

std::string WriteErrorLine(const std::string& path) {
  std::string name = StripTrailing(path, '/');
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return "UNABLE TO WRITE " + UpperText(name);
}

std::string PathKey(const std::string& path) {
  std::string resolved;
  if (!path.empty() && Sys().RealPath(path, &resolved) == 0) return resolved;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!path.empty() && Sys().RealPath(ParentOf(path), &resolved) == 0) {
    return ShortCat({WithTrailingSlash(resolved), name});
  }
  return path;
}

std::string WithTrailingSlash(const std::string& path) {
  if (path.empty()) return "/";
  char last = path.back();
  return (last == '/' || last == '\\') ? path : path + "/";
}

std::string StripExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace tarpon
