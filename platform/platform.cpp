#include "platform/platform.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace tarpon {
namespace {

int Fail() { return -errno; }

// Writes text to a file of /proc at once, as the kernel wants it. Returns 0 or -errno.
int WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail();
  const ssize_t done = ::write(fd, text.data(), text.size());
  const int r = done == static_cast<ssize_t>(text.size()) ? 0 : done < 0 ? Fail() : -EIO;
  ::close(fd);
  return r;
}

// Remounts every mount of the process's own mount namespace so that reading no longer changes
// access times, keeping the flags it has; a mount the system will not remount stays as it is.
void KeepAccessTimes() {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return;
  std::vector<std::string> points;
  char* line = nullptr;
  size_t capacity = 0;
  while (::getline(&line, &capacity, table) > 0) {
    // "36 35 98:0 /root /mnt rw,noatime ...": the fifth field, with \ooo escapes.
    std::string field;
    int index = 0;
    for (const char* c = line; *c != '\0' && *c != '\n' && index <= 4; ++c) {
      if (*c == ' ') {
        ++index;
        continue;
      }
      if (index != 4) continue;
      if (*c == '\\' && c[1] >= '0' && c[1] <= '7' && c[2] >= '0' && c[3] >= '0') {
        field += static_cast<char>((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
        c += 3;
      } else {
        field += *c;
      }
    }
    if (!field.empty()) points.push_back(field);
  }
  std::free(line);
  std::fclose(table);
  for (const std::string& point : points) {
    struct statvfs vfs;
    if (::statvfs(point.c_str(), &vfs) != 0) continue;
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOATIME;
    if (vfs.f_flag & ST_RDONLY) flags |= MS_RDONLY;
    if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    ::mount(nullptr, point.c_str(), nullptr, flags, nullptr);
  }
}

// A path as a value of an overlay mount option: its separators and escapes escaped.
std::string OverlayOption(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ',' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A path holding a NUL byte would be cut there by the system call and name another file: it is
// refused as a name that does not exist, so callers take their "missing file" paths.
bool Cut(const std::string& path) { return path.find('\0') != std::string::npos; }

// A path taken apart into the directory that holds its last component and that component,
// trailing "/" included ("a/b/" is "b/" in "a"). Dir "" is the current directory. Complete is
// false for a path with no component ("", "/"), which the calls take as a whole.
struct SplitPath {
  std::string Dir;
  std::string Name;
  bool Complete = false;
};

SplitPath Split(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return {};
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {"", path, true};
  size_t dirEnd = slash;
  while (dirEnd > 0 && path[dirEnd - 1] == '/') --dirEnd;
  return {dirEnd == 0 ? "/" : path.substr(0, dirEnd), path.substr(slash + 1), true};
}

// The handles of the directories the calls resolve (see DirectoryHandleScope). A handle is an
// O_PATH descriptor: it grants nothing, and serves only as the start of a lookup.
class DirectoryHandles {
 public:
  // Handles above this are dropped all at once and opened again when named: a run over
  // thousands of base directories keeps few descriptors. A quarter of the descriptors the
  // process may open, at most 4,096 (256 where the limit is unknown): where the limit allows
  // it, a step that passes over a thousand base directories three times opens each of them
  // once, not once a pass.
  static size_t MaxHeld() {
    static const size_t held = [] {
      struct rlimit limit {};
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return size_t{256};
      if (limit.rlim_cur == RLIM_INFINITY) return kMostHeld;
      return std::clamp(static_cast<size_t>(limit.rlim_cur / 4), size_t{16}, kMostHeld);
    }();
    return held;
  }
  static constexpr size_t kMostHeld = 4096;

  // An open directory descriptor, closed when the last call using it is done, so a handle
  // forgotten while another thread's call still uses it stays valid until that call ends.
  struct Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int fd;
  };

  // A directory's handle for one call: kept by the cache, or opened for this call alone.
  class Use {
   public:
    Use(DirectoryHandles& handles, const std::string& dir) {
      if (dir.empty()) return;
      handle_ = handles.Held(dir);
      if (handle_ != nullptr) return;
      const int fd = OpenDirectory(dir);
      if (fd < 0) {
        error_ = fd;
        return;
      }
      handle_ = std::make_shared<const Handle>(fd);
      handles.Keep(dir, handle_);
    }
    // The descriptor (AT_FDCWD for the current directory); valid only without Error.
    int Fd() const { return handle_ != nullptr ? handle_->fd : AT_FDCWD; }
    // 0, or -errno when the directory could not be opened.
    int Error() const { return error_; }

   private:
    std::shared_ptr<const Handle> handle_;
    int error_ = 0;
  };

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++holders_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holders_ > 0 && --holders_ == 0) held_.clear();
  }
  // Forgets every handle: a directory was renamed or removed, so a name may now lead elsewhere.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
  }
  // Forgets every handle when path (a link, say) was the name of a kept directory.
  void ForgetIfHeld(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_.empty() && held_.count(Key(path)) != 0) held_.clear();
  }

 private:
  static std::string Key(const std::string& dir) {
    size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/') --end;
    return dir.substr(0, end);
  }
  static int OpenDirectory(const std::string& dir) {
    for (;;) {
      int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno != EINTR) return -errno;
    }
  }
  std::shared_ptr<const Handle> Held(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holders_ == 0) return nullptr;
    auto it = held_.find(Key(dir));
    return it == held_.end() ? nullptr : it->second;
  }
  // Keeps the handle while handles are held.
  void Keep(const std::string& dir, const std::shared_ptr<const Handle>& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holders_ == 0) return;
    if (held_.size() >= MaxHeld()) held_.clear();
    held_.emplace(Key(dir), handle);
  }

  std::mutex mutex_;
  int holders_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Handle>> held_;
};

// openat(2) of a file to be created or truncated: no link is followed for its name, through
// openat2 and RESOLVE_NO_SYMLINKS where the kernel has it, else O_NOFOLLOW.
// One entry of the user or group database through its reentrant call (getpwuid_r,
// getgrgid_r); take copies what is needed while the call's text buffer lives. Returns 0,
// -ENOENT when there is no entry, or -errno.
template <typename Entry, typename Id, typename Take>
int LookUp(int (*call)(Id, Entry*, char*, size_t, Entry**), Id id, Entry* entry, Take take) {
  Entry* found = nullptr;
  std::vector<char> text(16384);
  const int r = call(id, entry, text.data(), text.size(), &found);
  if (r != 0) return -r;
  if (found == nullptr) return -ENOENT;
  take();
  return 0;
}

// Calls at(directory handle, name) for the last component of path, or whole() for a path
// without one. Returns what the call returns, or -errno when the directory cannot be opened.
template <typename At, typename Whole>
int AtPath(DirectoryHandles& handles, const std::string& path, At at, Whole whole) {
  const SplitPath split = Split(path);
  if (!split.Complete) return whole();
  DirectoryHandles::Use dir(handles, split.Dir);
  if (dir.Error() != 0) return dir.Error();
  return at(dir.Fd(), split.Name.c_str());
}

// The same for a call naming two paths (rename, link).
template <typename At, typename Whole>
int AtPaths(DirectoryHandles& handles, const std::string& a, const std::string& b, At at, Whole whole) {
  const SplitPath splitA = Split(a), splitB = Split(b);
  if (!splitA.Complete || !splitB.Complete) return whole();
  DirectoryHandles::Use dirA(handles, splitA.Dir);
  if (dirA.Error() != 0) return dirA.Error();
  DirectoryHandles::Use dirB(handles, splitB.Dir);
  if (dirB.Error() != 0) return dirB.Error();
  return at(dirA.Fd(), splitA.Name.c_str(), dirB.Fd(), splitB.Name.c_str());
}

int Result(int r) { return r == 0 ? 0 : -errno; }

int OpenNoLinks(int dir, const std::string& name, int flags, mode_t mode) {
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2) {
    struct open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -errno;
    // Not in this kernel, or refused by a sandbox's filter.
    noOpenat2 = true;
  }
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
  return fd >= 0 ? fd : -errno;
}

using DirectoryIds = std::set<std::pair<dev_t, ino_t>>;

void RemoveTreeBelow(const std::string& path, DirectoryIds* seen) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  // Opened without following a link (unlink removed one); a directory met twice, through a
  // bind mount of a parent, is left alone so the walk always ends.
  struct stat self;
  if (::fstat(::dirfd(dir), &self) != 0 || !seen->insert({self.st_dev, self.st_ino}).second) {
    ::closedir(dir);
    return;
  }
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) {
      RemoveTreeBelow(child, seen);
    } else {
      ::unlink(child.c_str());
    }
  }
  ::closedir(dir);
  ::rmdir(path.c_str());
}

// Removes the tree at path without following symbolic links; what cannot be removed stays.
// The worker takes an entry's type from the listing and spends one call per file, fewer than a
// walk over the seam, so its calls compete less with those of the step that runs meanwhile.
void RemoveTreeNow(const std::string& path) {
  DirectoryIds seen;
  RemoveTreeBelow(path, &seen);
}

// One worker thread that removes queued trees in order. It exists only while there is work
// or until Finish, so a process that forks between runs has no thread to lose.
class BackgroundRemover {
 public:
  ~BackgroundRemover() { Finish(); }

  int Add(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (const std::system_error& e) {
        return -e.code().value();
      }
    }
    queue_.push_back(path);
    wake_.notify_one();
    return 0;
  }

  void Finish() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!worker_.joinable()) return;
      finishing_ = true;
      wake_.notify_one();
    }
    worker_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    worker_ = std::thread();
    finishing_ = false;
  }

 private:
  void Work() {
    for (;;) {
      std::string path;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        path = std::move(queue_.front());
        queue_.pop_front();
      }
      RemoveTreeNow(path);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::thread worker_;
  bool finishing_ = false;
};

// The first stop signal caught (CatchStopSignals).
volatile std::sig_atomic_t stopSignal = 0;

// Keeps the first stop signal for the work to see at its next safe point. A second SIGINT is
// the operator who will not wait: it ends the process as if nothing had caught it (the journal
// undoes the step at the next start).
void KeepStopSignal(int signal) {
  if (stopSignal != 0 && signal == SIGINT) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    return;
  }
  if (stopSignal == 0) stopSignal = signal;
}

class Posix final : public Platform {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (Cut(path)) return -ENOENT;
    const bool replaces = (flags & (O_CREAT | O_TRUNC)) != 0;
    for (;;) {
      int fd = AtPath(
          handles_, path,
          [&](int dir, const char* name) {
            if (replaces) return OpenNoLinks(dir, name, flags | O_CLOEXEC, mode);
            int r = ::openat(dir, name, flags | O_CLOEXEC, mode);
            return r >= 0 ? r : -errno;
          },
          [&] {
            int r = ::open(path.c_str(), flags | O_CLOEXEC, mode);
            return r >= 0 ? r : -errno;
          });
      if (fd != -EINTR) return fd;
    }
  }
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : Fail(); }
  int64_t Read(int fd, void* buffer, size_t count) override {
    for (;;) {
      ssize_t n = ::read(fd, buffer, count);
      if (n >= 0) return n;
      if (errno != EINTR) return Fail();
    }
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    const char* p = static_cast<const char*>(buffer);
    size_t left = count;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return static_cast<int64_t>(count);
  }
  int64_t CopyRange(int fromFd, int toFd, size_t count) override {
    for (;;) {
      ssize_t n = ::copy_file_range(fromFd, nullptr, toFd, nullptr, count, 0);
      if (n >= 0) return n;
      if (errno != EINTR) return Fail();
    }
  }
  int64_t Seek(int fd, int64_t offset, int whence) override {
    off_t r = ::lseek(fd, offset, whence);
    return r < 0 ? Fail() : r;
  }
  int Truncate(int fd, int64_t length) override {
    for (;;) {
      if (::ftruncate(fd, length) == 0) return 0;
      if (errno != EINTR) return Fail();
    }
  }
  int Sync(int fd) override { return ::fsync(fd) == 0 ? 0 : Fail(); }
  int SyncFileSystem(int fd) override { return ::syncfs(fd) == 0 ? 0 : Fail(); }
  int AdviseWritten(int fd) override { return -::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }
  void StartWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override {
    parts.Start(writes.size(), [this, &writes](size_t i) {
      FileWrite& w = writes[i];
      w.Result = Write(w.Fd, w.Buffer, w.Count);
      if (w.Advise && w.Result == static_cast<int64_t>(w.Count)) (void)AdviseWritten(w.Fd);
    });
  }
  void FinishWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override {
    (void)writes;
    parts.Wait();
  }
  int FileStat(int fd, struct stat* st) override { return ::fstat(fd, st) == 0 ? 0 : Fail(); }
  int Lock(int fd, int operation) override {
    for (;;) {
      if (::flock(fd, operation) == 0) return 0;
      if (errno != EINTR) return Fail();
    }
  }
  int Stat(const std::string& p, struct stat* st) override { return StatAt(p, st, 0); }
  int LinkStat(const std::string& p, struct stat* st) override { return StatAt(p, st, AT_SYMLINK_NOFOLLOW); }
  int Access(const std::string& p, int mode) override {
    if (Cut(p)) return -ENOENT;
    return AtPath(
        handles_, p, [&](int dir, const char* name) { return Result(::faccessat(dir, name, mode, 0)); },
        [&] { return Result(::access(p.c_str(), mode)); });
  }
  int Rename(const std::string& a, const std::string& b) override {
    if (Cut(a) || Cut(b)) return -ENOENT;
    struct stat moved;
    const bool directory = LinkStat(a, &moved) == 0 && S_ISDIR(moved.st_mode);
    const int r = AtPaths(
        handles_, a, b, [](int da, const char* na, int db, const char* nb) { return Result(::renameat(da, na, db, nb)); },
        [&] { return Result(::rename(a.c_str(), b.c_str())); });
    // Names below a moved directory now lead elsewhere, or nowhere.
    if (r == 0 && directory) handles_.Forget();
    if (r == 0 && !directory) handles_.ForgetIfHeld(b);
    return r;
  }
  int Link(const std::string& a, const std::string& b) override {
    if (Cut(a) || Cut(b)) return -ENOENT;
    return AtPaths(
        handles_, a, b, [](int da, const char* na, int db, const char* nb) { return Result(::linkat(da, na, db, nb, 0)); },
        [&] { return Result(::link(a.c_str(), b.c_str())); });
  }
  int ChangeMode(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : Fail(); }
  int FreeBytes(const std::string& p, uint64_t* bytes) override {
    struct statvfs vfs;
    if (Cut(p)) return -ENOENT;
    if (::statvfs(p.c_str(), &vfs) != 0) return Fail();
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return 0;
  }
  int Unlink(const std::string& p) override {
    if (Cut(p)) return -ENOENT;
    const int r = AtPath(
        handles_, p, [](int dir, const char* name) { return Result(::unlinkat(dir, name, 0)); },
        [&] { return Result(::unlink(p.c_str())); });
    if (r == 0) handles_.ForgetIfHeld(p);
    return r;
  }
  int MakeDir(const std::string& p, mode_t m) override {
    if (Cut(p)) return -ENOENT;
    return AtPath(
        handles_, p, [&](int dir, const char* name) { return Result(::mkdirat(dir, name, m)); },
        [&] { return Result(::mkdir(p.c_str(), m)); });
  }
  int RemoveDir(const std::string& p) override {
    if (Cut(p)) return -ENOENT;
    const int r = AtPath(
        handles_, p, [](int dir, const char* name) { return Result(::unlinkat(dir, name, AT_REMOVEDIR)); },
        [&] { return Result(::rmdir(p.c_str())); });
    if (r == 0) handles_.Forget();
    return r;
  }
  int SetTimes(const std::string& p, const struct timespec t[2]) override {
    if (Cut(p)) return -ENOENT;
    return AtPath(
        handles_, p, [&](int dir, const char* name) { return Result(::utimensat(dir, name, t, AT_SYMLINK_NOFOLLOW)); },
        [&] { return Result(::utimensat(AT_FDCWD, p.c_str(), t, 0)); });
  }
  int ListDir(const std::string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    if (Cut(path)) return -ENOENT;
    const int fd = Open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return fd;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = Fail();
      ::close(fd);
      return error;
    }
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.Name = name;
      // The entry's own type where the file system gives it; a link is followed, and an entry
      // of unknown type is asked for, by a stat of its own.
      if (e->d_type == DT_REG || e->d_type == DT_DIR) {
        entry.IsFile = e->d_type == DT_REG;
        entry.IsDirectory = e->d_type == DT_DIR;
      } else if (struct stat st; ::fstatat(fd, name.c_str(), &st, 0) == 0) {
        entry.IsFile = S_ISREG(st.st_mode);
        entry.IsDirectory = S_ISDIR(st.st_mode);
      }
      entries->push_back(std::move(entry));
    }
    ::closedir(dir);
    return 0;
  }
  int RealPath(const std::string& p, std::string* resolved) override {
    if (Cut(p)) return -ENOENT;
    // The system resolves the whole path in one open; realpath(3) asks for every component
    // in turn whether it is a link, thousands of failed calls for a theme migration.
    int fd = Open(p.empty() ? "." : p, O_PATH, 0);
    if (fd < 0) return fd;
    char target[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
    ::close(fd);
    if (n > 0 && target[0] == '/') {
      resolved->assign(target, static_cast<size_t>(n));
      return 0;
    }
    // No /proc: the library's walk.
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return Fail();
    *resolved = r;
    std::free(r);
    return 0;
  }
  int Random(void* buffer, size_t count) override {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
      ssize_t n = ::getrandom(p, count, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      p += n;
      count -= static_cast<size_t>(n);
    }
    return 0;
  }
  int PreserveBeforeChange(const std::vector<std::string>&, bool) override { return 0; }
  void HoldDirectoryHandles() override { handles_.Hold(); }
  void ReleaseDirectoryHandles() override { handles_.Release(); }
  int RemoveTreeInBackground(const std::string& path) override {
    if (Cut(path)) return -ENOENT;
    handles_.Forget();
    return remover_.Add(path);
  }
  void FinishBackgroundRemovals() override { remover_.Finish(); }
  uid_t EffectiveUser() override { return ::geteuid(); }
  int UserEntry(uid_t uid, std::string* name, gid_t* group) override {
    struct passwd entry;
    return LookUp(::getpwuid_r, uid, &entry, [&] {
      *name = entry.pw_name;
      *group = entry.pw_gid;
    });
  }
  int GroupEntry(gid_t gid, std::string* name) override {
    struct group entry;
    return LookUp(::getgrgid_r, gid, &entry, [&] { *name = entry.gr_name; });
  }
  int UserGroups(uid_t uid, gid_t gid, std::vector<gid_t>* groups) override {
    groups->assign(1, gid);
    std::string name;
    gid_t primary = gid;
    if (UserEntry(uid, &name, &primary) != 0) return 0;
    int count = 64;
    for (int attempt = 0; attempt < 8; ++attempt) {
      groups->assign(static_cast<size_t>(count), gid);
      const int wanted = count;
      if (::getgrouplist(name.c_str(), gid, groups->data(), &count) >= 0) {
        groups->resize(static_cast<size_t>(count));
        return 0;
      }
      if (count <= wanted) count = wanted * 2;
    }
    return -ENOMEM;
  }
  int BecomeUser(uid_t uid, gid_t gid) override {
    std::vector<gid_t> groups;
    if (int r = UserGroups(uid, gid, &groups); r != 0) return r;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return Fail();
    if (uid != 0 && (::setuid(0) == 0 || ::geteuid() != uid || ::getegid() != gid)) return -EPERM;
    return 0;
  }
  int FileSystemType(const std::string& p, int64_t* type) override {
    struct statfs fs;
    if (::statfs(p.c_str(), &fs) != 0) return Fail();
    *type = static_cast<int64_t>(fs.f_type);
    return 0;
  }
  int PrivateMountNamespace() override {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
      if (::unshare(CLONE_NEWNS) != 0) return Fail();
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Fail();
      // The process keeps its own user and group inside; setgroups must be denied before an
      // unprivileged process may write its group map.
      const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
      const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
      if (int r = WriteProcFile("/proc/self/setgroups", "deny\n"); r != 0 && r != -ENOENT) return r;
      if (int r = WriteProcFile("/proc/self/uid_map", uidMap); r != 0) return r;
      if (int r = WriteProcFile("/proc/self/gid_map", gidMap); r != 0) return r;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail();
    KeepAccessTimes();
    return 0;
  }
  int MountOverlay(const std::string& lower, const std::string& upper, const std::string& work,
                   const std::string& target) override {
    const std::string options = "lowerdir=" + OverlayOption(lower) + ",upperdir=" + OverlayOption(upper) +
                                ",workdir=" + OverlayOption(work);
    // In a user namespace of its own the overlay cannot write trusted extended attributes: it
    // keeps its whiteouts and opaque directories as user ones.
    if (::geteuid() != 0 && ::mount("overlay", target.c_str(), "overlay", 0, (options + ",userxattr").c_str()) == 0) {
      return 0;
    }
    if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) return Fail();
    return 0;
  }
  void IgnoreBrokenPipe() override { ::signal(SIGPIPE, SIG_IGN); }
  void CatchStopSignals(bool catching) override {
    stopSignal = 0;
    struct sigaction action{};
    action.sa_handler = catching ? KeepStopSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }
  int StopSignal() override { return stopSignal; }
  void SleepMs(unsigned ms) override {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  int64_t MonotonicMs() override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }
  unsigned ProcessorCount() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
      const int count = CPU_COUNT(&set);
      if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
  }
  LocalTime Now() override { return ToLocal(::time(nullptr)); }
  LocalTime ToLocal(time_t t) override {
    struct tm tm{};
    ::localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  time_t FromLocal(const LocalTime& t) override {
    struct tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;
    return ::mktime(&tm);
  }

 private:
  int StatAt(const std::string& p, struct stat* st, int flags) {
    if (Cut(p)) return -ENOENT;
    return AtPath(
        handles_, p, [&](int dir, const char* name) { return Result(::fstatat(dir, name, st, flags)); },
        [&] { return Result(flags != 0 ? ::lstat(p.c_str(), st) : ::stat(p.c_str(), st)); });
  }

  DirectoryHandles handles_;
  BackgroundRemover remover_;
};

}  // namespace

const char* ChangingCallName(ChangingCall call) {
  switch (call) {
    case ChangingCall::Create: return "create";
    case ChangingCall::Write: return "write";
    case ChangingCall::CopyRange: return "copy";
    case ChangingCall::Truncate: return "truncate";
    case ChangingCall::ChangeMode: return "chmod";
    case ChangingCall::Rename: return "rename";
    case ChangingCall::Link: return "link";
    case ChangingCall::Unlink: return "unlink";
    case ChangingCall::MakeDir: return "mkdir";
    case ChangingCall::RemoveDir: return "rmdir";
    case ChangingCall::SetTimes: return "settimes";
  }
  return "?";
}

DirectoryHandleScope::DirectoryHandleScope(Platform& platform) : platform_(platform) { platform_.HoldDirectoryHandles(); }
DirectoryHandleScope::~DirectoryHandleScope() { platform_.ReleaseDirectoryHandles(); }

std::unique_ptr<Platform> NewPosixPlatform() { return std::make_unique<Posix>(); }

}  // namespace tarpon
