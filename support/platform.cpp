/*
 * Carries out the Platform interface with Linux system calls; its file calls report a failure as a
 * negative errno value. Sys() hands out the platform last given to SetPlatform, or the single
 * Posix object when none is set. That object owns the background remover, whose worker thread
 * starts with the first queued tree and ends in Finish. The caught stop signal is kept outside the
 * object, because a signal handler can reach only static state.
 */
#include "support/platform.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace tarpon {
namespace {

// Must directly follow the failed call, since any other library call may overwrite errno.
int Fail() { return -errno; }

// A path holding a NUL byte would be cut there by the system call and name another file: it is
// refused as a name that does not exist, so callers take their "missing file" paths.
bool Cut(const std::string& path) { return path.find('\0') != std::string::npos; }

using DirectoryIds = std::set<std::pair<dev_t, ino_t>>;

void RemoveTreeBelow(const std::string& path, DirectoryIds* seen) {
  // unlink comes first because it settles files, and links without following them. For a directory
  // it fails, and the walk below takes over.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  // Opened without following a link (unlink removed one); a directory met twice, through a
  // bind mount of a parent, is left alone so the walk always ends.
  struct stat self;
  // The device and inode pair identifies a directory whatever path led to it; insert reports false
  // for a pair already in the set.
  if (::fstat(::dirfd(dir), &self) != 0 || !seen->insert({self.st_dev, self.st_ino}).second) {
    ::closedir(dir);
    return;
  }
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not fill in the type. lstat then decides, so a link to a directory
    // counts as a link and is only unlinked.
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
  // The set is new for each tree, as an inode number freed by one removal may be used again by a
  // later directory.
  DirectoryIds seen;
  RemoveTreeBelow(path, &seen);
}

// One worker thread that removes queued trees in order. It exists only while there is work
// or until Finish, so a process that forks between runs has no thread to lose.
class BackgroundRemover {
 public:
  // Joining here is required: destroying a std::thread that is still joinable ends the process.
  ~BackgroundRemover() { Finish(); }

  int Add(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The worker is started with the mutex held, so it cannot look at the queue before the path is
    // in it.
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (const std::system_error& e) {
        // Nothing has been queued at this point, so the tree stays with the caller, who can remove
        // it in another way.
        return -e.code().value();
      }
    }
    queue_.push_back(path);
    wake_.notify_one();
    return 0;
  }

  // Returns only when every queued tree has been worked through. Without a worker there is nothing
  // to wait for.
  void Finish() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!worker_.joinable()) return;
      // Set under the mutex, or the worker could test its condition, miss the change and the
      // wake-up, and sleep for good.
      finishing_ = true;
      wake_.notify_one();
    }
    // Joined without the mutex, which the worker needs to take the remaining paths; holding it
    // here would be a deadlock.
    worker_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    worker_ = std::thread();
    // Cleared so that a later Add can start a fresh worker that waits for work instead of leaving
    // at the first empty queue.
    finishing_ = false;
  }

 private:
  void Work() {
    for (;;) {
      std::string path;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
        // The wait ends with an empty queue only when finishing_ is set, so paths still queued are
        // removed before the thread leaves.
        if (queue_.empty()) return;
        path = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs outside the mutex, so Add does not wait for a long removal.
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
  // The first signal may have been any of the caught ones: SIGTERM followed by one SIGINT ends the
  // process too. SIGINT is blocked while its own handler runs, so the raised one takes its default
  // action when this function returns.
  if (stopSignal != 0 && signal == SIGINT) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    return;
  }
  if (stopSignal == 0) stopSignal = signal;
}

// Each method that takes a path tests it with Cut before the system sees it. Waiting calls such as
// Open, Read and Lock are repeated on EINTR, so a caught stop signal does not show up as an I/O
// error; callers learn of it through StopSignal.
class Posix final : public Platform {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (Cut(path)) return -ENOENT;
    for (;;) {
      // O_CLOEXEC is added to every open, so the descriptor does not pass to a program started
      // with exec.
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
      if (fd >= 0) return fd;
      if (errno != EINTR) return Fail();
    }
  }
  // Not repeated on EINTR: Linux has released the descriptor by then, and another thread may
  // already have been given the same number.
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : Fail(); }
  // May return fewer bytes than asked, and 0 at the end of the file; callers that need a full
  // buffer must loop.
  int64_t Read(int fd, void* buffer, size_t count) override {
    for (;;) {
      ssize_t n = ::read(fd, buffer, count);
      if (n >= 0) return n;
      if (errno != EINTR) return Fail();
    }
  }
  // Unlike Read, this gives the full count or an error. If 4096 of 10000 bytes go out, the loop
  // goes on with the other 5904. After an error, part of the data may have been written.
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
  // posix_fadvise returns its error number instead of setting errno, hence the plain negation.
  // Length 0 reaches to the end of the file.
  int AdviseWritten(int fd) override { return -::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }
  int FileStat(int fd, struct stat* st) override { return ::fstat(fd, st) == 0 ? 0 : Fail(); }
  int Lock(int fd, int operation) override {
    for (;;) {
      if (::flock(fd, operation) == 0) return 0;
      if (errno != EINTR) return Fail();
    }
  }
  int Stat(const std::string& p, struct stat* st) override {
    if (Cut(p)) return -ENOENT;
    return ::stat(p.c_str(), st) == 0 ? 0 : Fail();
  }
  int LinkStat(const std::string& p, struct stat* st) override {
    if (Cut(p)) return -ENOENT;
    return ::lstat(p.c_str(), st) == 0 ? 0 : Fail();
  }
  int Access(const std::string& p, int mode) override {
    if (Cut(p)) return -ENOENT;
    return ::access(p.c_str(), mode) == 0 ? 0 : Fail();
  }
  int Rename(const std::string& a, const std::string& b) override {
    if (Cut(a) || Cut(b)) return -ENOENT;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : Fail();
  }
  int Link(const std::string& a, const std::string& b) override {
    if (Cut(a) || Cut(b)) return -ENOENT;
    return ::link(a.c_str(), b.c_str()) == 0 ? 0 : Fail();
  }
  int ChangeMode(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : Fail(); }
  // Counts the blocks open to unprivileged users, so space reserved for root is left out.
  int FreeBytes(const std::string& p, uint64_t* bytes) override {
    struct statvfs vfs;
    if (Cut(p)) return -ENOENT;
    if (::statvfs(p.c_str(), &vfs) != 0) return Fail();
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return 0;
  }
  int Unlink(const std::string& p) override {
    if (Cut(p)) return -ENOENT;
    return ::unlink(p.c_str()) == 0 ? 0 : Fail();
  }
  int MakeDir(const std::string& p, mode_t m) override {
    if (Cut(p)) return -ENOENT;
    return ::mkdir(p.c_str(), m) == 0 ? 0 : Fail();
  }
  int RemoveDir(const std::string& p) override {
    if (Cut(p)) return -ENOENT;
    return ::rmdir(p.c_str()) == 0 ? 0 : Fail();
  }
  int SetTimes(const std::string& p, const struct timespec t[2]) override {
    if (Cut(p)) return -ENOENT;
    return ::utimensat(AT_FDCWD, p.c_str(), t, 0) == 0 ? 0 : Fail();
  }
  int ListDir(const std::string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    if (Cut(path)) return -ENOENT;
    // An empty path lists the current directory; the prefix then stays empty too, and the names
    // are looked up as relative ones.
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return Fail();
    std::string prefix = path;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.Name = name;
      struct stat st;
      // stat follows links, so a link to a file counts as a file. An entry it cannot resolve, such
      // as a dangling link, is still listed, with its flags as DirEntry sets them.
      if (::stat((prefix + name).c_str(), &st) == 0) {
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
    int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return Fail();
    char target[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
    ::close(fd);
    if (n > 0 && target[0] == '/') {
      // readlink writes no ending NUL, so the length must come from n.
      resolved->assign(target, static_cast<size_t>(n));
      return 0;
    }
    // No /proc: the library's walk.
    char* r = ::realpath(p.c_str(), nullptr);
    if (r == nullptr) return Fail();
    *resolved = r;
    // realpath allocated the text with malloc because it was given no buffer.
    std::free(r);
    return 0;
  }
  int Random(void* buffer, size_t count) override {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
      // getrandom may deliver less than asked, so the loop runs until the buffer is full.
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
  int RemoveTreeInBackground(const std::string& path) override {
    if (Cut(path)) return -ENOENT;
    return remover_.Add(path);
  }
  void FinishBackgroundRemovals() override { remover_.Finish(); }
  uid_t EffectiveUser() override { return ::geteuid(); }
  int UserEntry(uid_t uid, std::string* name, gid_t* group) override {
    struct passwd entry, *found = nullptr;
    std::vector<char> text(16384);
    int r = ::getpwuid_r(uid, &entry, text.data(), text.size(), &found);
    // getpwuid_r returns the error number itself. An unknown user is no error to it: it returns 0
    // and leaves found null.
    if (r != 0) return -r;
    if (found == nullptr) return -ENOENT;
    *name = found->pw_name;
    *group = found->pw_gid;
    return 0;
  }
  int BecomeUser(uid_t uid, gid_t gid) override {
    // The order matters: dropping the groups and setting the group id need the privileges that
    // setuid gives up.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return Fail();
    // Proves that the change holds: for a user other than root, getting back to user 0 must fail
    // and both effective ids must match.
    if (uid != 0 && (::setuid(0) == 0 || ::geteuid() != uid || ::getegid() != gid)) return -EPERM;
    return 0;
  }
  void IgnoreBrokenPipe() override { ::signal(SIGPIPE, SIG_IGN); }
  void CatchStopSignals(bool catching) override {
    // Forgets a signal kept earlier, whether catching is switched on or off. The action has no
    // SA_RESTART flag, so a waiting call returns EINTR and the loops above decide what to do.
    stopSignal = 0;
    struct sigaction action{};
    action.sa_handler = catching ? KeepStopSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }
  int StopSignal() override { return stopSignal; }
  void SleepMs(unsigned ms) override {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so an interrupted sleep goes on for the
    // rest only.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  int64_t MonotonicMs() override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Useful only for differences between two readings; setting the wall clock does not make it
    // jump.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }
  unsigned ProcessorCount() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may run on, which can be fewer than are
    // online. The online count serves when the call fails, for example because the machine's mask
    // is larger than cpu_set_t.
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
    // struct tm counts years from 1900 and months from 0; FromLocal takes the same offsets off
    // again.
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
    // A negative value lets mktime work out whether daylight saving time applies at that moment.
    tm.tm_isdst = -1;
    return ::mktime(&tm);
  }

 private:
  BackgroundRemover remover_;
};

Platform* current = nullptr;

}  // namespace

const char* ChangingCallName(ChangingCall call) {
  switch (call) {
    case ChangingCall::Create: return "create";
    case ChangingCall::Write: return "write";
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

Platform& PosixPlatform() {
  // Built at the first call and destroyed at normal exit, where its remover still finishes the
  // queued trees.
  static Posix posix;
  return posix;
}

Platform& Sys() { return current != nullptr ? *current : PosixPlatform(); }

// The pointer is borrowed, so p must outlive its use. Passing the returned value back restores the
// earlier state, also when it is null.
Platform* SetPlatform(Platform* p) {
  Platform* previous = current;
  current = p;
  return previous;
}

}  // namespace tarpon
