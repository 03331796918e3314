// The platform seam: every system call of the program goes through a Platform object, which
// each program makes in main() and hands to what it runs.
//
// Calls return 0 or a non-negative count on success and the negated errno value on failure.
// The POSIX implementation retries EINTR and completes short writes; nothing above it does.
// Tests hand in a wrapper that refuses, runs out of space, crosses file systems or counts
// pauses instead of sleeping.
#ifndef TARPON_PLATFORM_PLATFORM_H_
#define TARPON_PLATFORM_PLATFORM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarpon {

// One entry of a directory listing. IsFile and IsDirectory describe the entry after following
// symbolic links; a dangling link is neither.
struct DirEntry {
  std::string Name;
  bool IsFile = false;
  bool IsDirectory = false;
};

// One file's write of a batch (Platform::StartWrites): count bytes from buffer at fd's
// position, whose Digest64 is digest, and with advise the start of the file's write-back once
// they are written (AdviseWritten). Result receives what Write returned.
struct FileWrite {
  int Fd = -1;
  const void* Buffer = nullptr;
  size_t Count = 0;
  uint64_t Digest = 0;
  bool Advise = false;
  int64_t Result = 0;
};

// Work in parts that run in the background, on threads the caller keeps (Platform::StartWrites).
class BackgroundParts {
 public:
  virtual ~BackgroundParts() = default;
  // Starts part(0) .. part(parts - 1), each to run once, in any order and possibly at the same
  // time on other threads; returns at once, or once they have run. One start at a time: the
  // next comes after Wait.
  virtual void Start(size_t parts, std::function<void(size_t)> part) = 0;
  // Returns once every part started has run.
  virtual void Wait() = 0;
};

// Broken-down local time.
struct LocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// The calls of the seam that change the file system: an open that creates or truncates, a
// write, a copy between descriptors, a truncate, a new mode, a rename, a new link, an erase, a
// directory made or removed, new times. The journal undoes each of them, the test platforms that stop a run count each as
// one operation, and a test makes each under the journal and checks that the roll-back undoes
// it: a changing call added to the seam belongs in this list, and that test then fails until
// the journal handles it.
enum class ChangingCall {
  Create, Write, CopyRange, Truncate, ChangeMode, Rename, Link, Unlink, MakeDir, RemoveDir, SetTimes
};
inline constexpr ChangingCall kChangingCalls[] = {
    ChangingCall::Create,    ChangingCall::Write,  ChangingCall::CopyRange, ChangingCall::Truncate,
    ChangingCall::ChangeMode, ChangingCall::Rename, ChangingCall::Link,      ChangingCall::Unlink,
    ChangingCall::MakeDir,   ChangingCall::RemoveDir, ChangingCall::SetTimes};
// A short lower-case name of the call ("create", "write", "copy", "mkdir", ...).
const char* ChangingCallName(ChangingCall call);

// Paths: the POSIX platform resolves every path relative to a handle of the directory that
// holds its last component. While a DirectoryHandleScope lives, the handle of each directory is
// opened once, when a call first names it, and kept: a directory swapped for a link after that
// cannot send a later call elsewhere. Directory links are followed where a path names a
// directory (a base directory that is a link keeps working); the last component of a file that
// an open creates or truncates is never a link followed (ELOOP), nor are those of a rename, a
// link, an erase or new times.
class Platform {
 public:
  virtual ~Platform() = default;

  // open(2). Returns the descriptor or -errno.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  // Returns the bytes read (0 at the end of the file) or -errno.
  virtual int64_t Read(int fd, void* buffer, size_t count) = 0;
  // Writes all count bytes, continuing after short writes. Returns count, or -errno when an
  // error stops the write (some of the bytes may have reached the file then).
  virtual int64_t Write(int fd, const void* buffer, size_t count) = 0;
  // Write, of bytes whose Digest64 (crypto/digest64.h) the caller computed already: a platform
  // that digests what is written (the journal) takes that value instead of digesting the bytes
  // on this thread. A wrapper that does not override it, a forwarding one included, sees a Write.
  virtual int64_t WriteDigested(int fd, const void* buffer, size_t count, uint64_t digest) {
    (void)digest;
    return Write(fd, buffer, count);
  }
  // The writes of several files, each to its own descriptor, in two halves: StartWrites
  // begins them, and FinishWrites waits for them and fills in their results. What the calls of
  // each file see and their results are as if by WriteDigested of each in turn, followed, where
  // it asks for it and its write succeeded, by AdviseWritten. The POSIX platform makes them at
  // once, on the threads parts gives, while the caller goes on: most of a large buffered write
  // is the system's own work of taking new pages and reserving their blocks, which several
  // writers share out. Between the halves the buffers and the descriptors belong to the writes,
  // and no other batch may start; the caller's other calls go on as usual. By default
  // StartWrites makes every write then and there, in order, and FinishWrites has nothing left
  // to do: like WriteDigested, a wrapper that does not override them, a forwarding one
  // included, sees the writes one at a time, in order.
  virtual void StartWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) {
    (void)parts;
    for (FileWrite& w : writes) {
      w.Result = WriteDigested(w.Fd, w.Buffer, w.Count, w.Digest);
      if (w.Advise && w.Result == static_cast<int64_t>(w.Count)) (void)AdviseWritten(w.Fd);
    }
  }
  virtual void FinishWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) {
    (void)writes;
    (void)parts;
  }
  // copy_file_range(2) without offsets: copies up to count bytes from fromFd's position to
  // toFd's, inside the kernel (sharing the blocks, on a file system that can, until either
  // file changes them), and moves both positions past them. One call: it may copy fewer bytes
  // than asked. Returns the bytes copied (0 at the end of fromFd) or -errno, with nothing
  // copied; EXDEV, EINVAL, ENOSYS, EOPNOTSUPP or EBADF say that the system cannot copy these
  // descriptors so (another file system, an old kernel, a special file), and reads and writes
  // must do it (files/copy.h).
  virtual int64_t CopyRange(int fromFd, int toFd, size_t count) = 0;
  // lseek(2). Returns the new offset or -errno.
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  virtual int Truncate(int fd, int64_t length) = 0;
  // fsync(2) of a file or a directory: its contents (or entries) and metadata are on the disk.
  // An error means the data may be lost; it is never retried. Returns 0 or -errno.
  virtual int Sync(int fd) = 0;
  // syncfs(2): everything pending on the file system holding fd is written, with its result
  // checked. Returns 0 or -errno.
  virtual int SyncFileSystem(int fd) = 0;
  // Advises that the data written to fd will not be read back soon (posix_fadvise, "don't
  // need"). The system then starts writing it to the disk at once instead of holding it until
  // the next barrier, so a barrier after gigabytes of new files finds little left to write.
  // Advice only: it changes no data, and a refusal can be ignored. Returns 0 or -errno.
  virtual int AdviseWritten(int fd) = 0;
  virtual int FileStat(int fd, struct stat* st) = 0;
  // flock(2) on an open descriptor (LOCK_EX, LOCK_SH, LOCK_UN, with LOCK_NB). The kernel
  // releases the lock when the process ends, however it ends. Returns 0 or -errno.
  virtual int Lock(int fd, int operation) = 0;

  virtual int Stat(const std::string& path, struct stat* st) = 0;   // follows links
  virtual int LinkStat(const std::string& path, struct stat* st) = 0;  // does not follow links
  virtual int Access(const std::string& path, int mode) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // link(2): a second name for an existing file.
  virtual int Link(const std::string& existing, const std::string& name) = 0;
  // fchmod(2).
  virtual int ChangeMode(int fd, mode_t mode) = 0;
  // The bytes an unprivileged user may still write on the file system holding path.
  virtual int FreeBytes(const std::string& path, uint64_t* bytes) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeDir(const std::string& path, mode_t mode) = 0;
  virtual int RemoveDir(const std::string& path) = 0;
  // Sets access and modification time (utimensat with times[0] access, times[1] modification).
  virtual int SetTimes(const std::string& path, const struct timespec times[2]) = 0;
  // Lists a directory, without "." and "..". Returns 0 or -errno.
  virtual int ListDir(const std::string& path, std::vector<DirEntry>* entries) = 0;
  // realpath(3). Returns 0 and the resolved path, or -errno.
  virtual int RealPath(const std::string& path, std::string* resolved) = 0;
  // Fills the buffer from the operating system's entropy source. Returns 0 or -errno.
  virtual int Random(void* buffer, size_t count) = 0;

  // Announces files about to be replaced or erased (inPlace false) or changed in place (true),
  // directories about to be removed (inPlace false, after the files in them), and paths not
  // there yet that are about to be made, so that a wrapper keeping undo
  // information can save or note them all with one sync instead of one per file. The POSIX
  // platform has nothing to do. Returns 0 or -errno.
  virtual int PreserveBeforeChange(const std::vector<std::string>& paths, bool inPlace) = 0;

  // Keep the handle of every directory the calls resolve until the matching release (see
  // DirectoryHandleScope, which makes the pair); pairs nest. A platform without handles has
  // nothing to do.
  virtual void HoldDirectoryHandles() = 0;
  virtual void ReleaseDirectoryHandles() = 0;

  // Removes the directory tree at path in the background, while the caller goes on; nothing
  // else may use the tree any more. Returns 0 once the removal is under way, or -errno when it
  // could not be started (the tree is untouched then). What cannot be removed stays.
  virtual int RemoveTreeInBackground(const std::string& path) = 0;
  // Waits until every background removal has ended.
  virtual void FinishBackgroundRemovals() = 0;

  // The effective user of the process (geteuid(2)).
  virtual uid_t EffectiveUser() = 0;
  // The name and the primary group of a user in the user database. Returns 0, or -ENOENT when
  // it has none.
  virtual int UserEntry(uid_t uid, std::string* name, gid_t* group) = 0;
  // The name of a group in the group database. Returns 0, or -ENOENT when it has none.
  virtual int GroupEntry(gid_t gid, std::string* name) = 0;
  // The groups the user is a member of in the group database, gid among them (getgrouplist).
  // A user the database does not know has gid alone. Returns 0 or -errno.
  virtual int UserGroups(uid_t uid, gid_t gid, std::vector<gid_t>* groups) = 0;
  // Takes the user's supplementary groups (UserGroups with gid), then becomes the group and the
  // user (setgroups, setgid, setuid) and checks that the old user cannot be taken back. Returns
  // 0 or -errno.
  virtual int BecomeUser(uid_t uid, gid_t gid) = 0;
  // The type of the file system holding path (statfs's f_type, a magic number).
  virtual int FileSystemType(const std::string& path, int64_t* type) = 0;
  // Moves the process into a mount namespace of its own (unshare): as root a new mount
  // namespace; otherwise a new user namespace, where the process keeps its user and group
  // (mapped onto themselves), and a mount namespace in it. Then makes every mount of the new
  // namespace private, so nothing mounted in it shows elsewhere, and remounts each where the
  // system lets it so that reading there changes no access time. Returns 0 or -errno.
  virtual int PrivateMountNamespace() = 0;
  // Mounts an overlay on target: lower is the tree it shows, upper takes every change, work is
  // the overlay's own scratch directory on the file system of upper. Returns 0 or -errno.
  virtual int MountOverlay(const std::string& lower, const std::string& upper, const std::string& work,
                           const std::string& target) = 0;
  // Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process.
  virtual void IgnoreBrokenPipe() = 0;
  // With catching set, SIGINT, SIGTERM and SIGHUP no longer end the process: the first one is
  // kept for StopSignal, and a second SIGINT ends the process at once, as an uncaught one
  // would. Without, the default actions come back and a kept signal is forgotten.
  virtual void CatchStopSignals(bool catching) = 0;
  // The first stop signal caught since CatchStopSignals(true), or 0. The work polls it at its
  // safe points.
  virtual int StopSignal() = 0;

  virtual void SleepMs(unsigned milliseconds) = 0;
  // Milliseconds of a clock that only moves forward, from an arbitrary start (CLOCK_MONOTONIC).
  virtual int64_t MonotonicMs() = 0;
  // True when the descriptor is open on a terminal (isatty(3)).
  virtual bool IsTerminal(int fd) = 0;
  // The processors this process may run on (sched_getaffinity), at least 1.
  virtual unsigned ProcessorCount() = 0;
  virtual LocalTime Now() = 0;
  // Conversions between local broken-down time and seconds since the epoch.
  virtual LocalTime ToLocal(time_t t) = 0;
  virtual time_t FromLocal(const LocalTime& t) = 0;
};

// A new POSIX implementation, with directory handles and a background remover of its own. Each
// program makes one in main() and hands it down; tests make their own.
std::unique_ptr<Platform> NewPosixPlatform();

// While one lives, the platform keeps the handle of every directory its calls resolve (see
// Platform); when the last one ends the handles are closed. A run holds one from the moment it
// knows whose rights it works with to its end, while nothing but the run changes the
// installation's directories under the names it uses. Without one every call opens the handle of
// its directory afresh. Scopes may nest; the handles live until the outermost one ends.
class DirectoryHandleScope {
 public:
  explicit DirectoryHandleScope(Platform& platform);
  ~DirectoryHandleScope();
  DirectoryHandleScope(const DirectoryHandleScope&) = delete;
  DirectoryHandleScope& operator=(const DirectoryHandleScope&) = delete;

 private:
  Platform& platform_;
};

// A platform that forwards every call to another; tests derive from it and override the calls
// they want to disturb.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& base) : base_(base) {}
  int Open(const std::string& p, int f, mode_t m) override { return base_.Open(p, f, m); }
  int Close(int fd) override { return base_.Close(fd); }
  int64_t Read(int fd, void* b, size_t n) override { return base_.Read(fd, b, n); }
  int64_t Write(int fd, const void* b, size_t n) override { return base_.Write(fd, b, n); }
  int64_t CopyRange(int from, int to, size_t n) override { return base_.CopyRange(from, to, n); }
  int64_t Seek(int fd, int64_t o, int w) override { return base_.Seek(fd, o, w); }
  int Truncate(int fd, int64_t l) override { return base_.Truncate(fd, l); }
  int Sync(int fd) override { return base_.Sync(fd); }
  int SyncFileSystem(int fd) override { return base_.SyncFileSystem(fd); }
  int AdviseWritten(int fd) override { return base_.AdviseWritten(fd); }
  int FileStat(int fd, struct stat* st) override { return base_.FileStat(fd, st); }
  int Lock(int fd, int operation) override { return base_.Lock(fd, operation); }
  int Stat(const std::string& p, struct stat* st) override { return base_.Stat(p, st); }
  int LinkStat(const std::string& p, struct stat* st) override { return base_.LinkStat(p, st); }
  int Access(const std::string& p, int m) override { return base_.Access(p, m); }
  int Rename(const std::string& a, const std::string& b) override { return base_.Rename(a, b); }
  int Link(const std::string& a, const std::string& b) override { return base_.Link(a, b); }
  int ChangeMode(int fd, mode_t m) override { return base_.ChangeMode(fd, m); }
  int FreeBytes(const std::string& p, uint64_t* b) override { return base_.FreeBytes(p, b); }
  int Unlink(const std::string& p) override { return base_.Unlink(p); }
  int MakeDir(const std::string& p, mode_t m) override { return base_.MakeDir(p, m); }
  int RemoveDir(const std::string& p) override { return base_.RemoveDir(p); }
  int SetTimes(const std::string& p, const struct timespec t[2]) override { return base_.SetTimes(p, t); }
  int ListDir(const std::string& p, std::vector<DirEntry>* e) override { return base_.ListDir(p, e); }
  int RealPath(const std::string& p, std::string* r) override { return base_.RealPath(p, r); }
  int Random(void* b, size_t n) override { return base_.Random(b, n); }
  int PreserveBeforeChange(const std::vector<std::string>& p, bool inPlace) override {
    return base_.PreserveBeforeChange(p, inPlace);
  }
  int RemoveTreeInBackground(const std::string& p) override { return base_.RemoveTreeInBackground(p); }
  void FinishBackgroundRemovals() override { base_.FinishBackgroundRemovals(); }
  void HoldDirectoryHandles() override { base_.HoldDirectoryHandles(); }
  void ReleaseDirectoryHandles() override { base_.ReleaseDirectoryHandles(); }
  uid_t EffectiveUser() override { return base_.EffectiveUser(); }
  int UserEntry(uid_t uid, std::string* name, gid_t* group) override { return base_.UserEntry(uid, name, group); }
  int GroupEntry(gid_t gid, std::string* name) override { return base_.GroupEntry(gid, name); }
  int UserGroups(uid_t uid, gid_t gid, std::vector<gid_t>* groups) override {
    return base_.UserGroups(uid, gid, groups);
  }
  int BecomeUser(uid_t uid, gid_t gid) override { return base_.BecomeUser(uid, gid); }
  int FileSystemType(const std::string& p, int64_t* t) override { return base_.FileSystemType(p, t); }
  int PrivateMountNamespace() override { return base_.PrivateMountNamespace(); }
  int MountOverlay(const std::string& l, const std::string& u, const std::string& w, const std::string& t) override {
    return base_.MountOverlay(l, u, w, t);
  }
  void IgnoreBrokenPipe() override { base_.IgnoreBrokenPipe(); }
  void CatchStopSignals(bool catching) override { base_.CatchStopSignals(catching); }
  int StopSignal() override { return base_.StopSignal(); }
  void SleepMs(unsigned ms) override { base_.SleepMs(ms); }
  int64_t MonotonicMs() override { return base_.MonotonicMs(); }
  bool IsTerminal(int fd) override { return base_.IsTerminal(fd); }
  unsigned ProcessorCount() override { return base_.ProcessorCount(); }
  LocalTime Now() override { return base_.Now(); }
  LocalTime ToLocal(time_t t) override { return base_.ToLocal(t); }
  time_t FromLocal(const LocalTime& t) override { return base_.FromLocal(t); }

 protected:
  Platform& base_;
};

}  // namespace tarpon

#endif  // TARPON_PLATFORM_PLATFORM_H_
