/*
 * Sets up the surroundings a test runs in, and a platform that fails on demand. A TempInstallation
 * makes a directory, describes it in the one shared header and moves the working directory there;
 * Here() then builds a run context from that header, the current console, the salts and the files.
 * Header, working directory, salts and barrier notes belong to the whole process, so a second
 * installation overwrites what the first one set. FaultPlatform remembers the path each descriptor
 * was opened under and picks the faults of later calls by that path's suffix.
 */
#include "tests/testing/fixtures.h"

#include <cstring>

#include "files/barrier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/console.h"
#include "files/file_io.h"

namespace tarpon::testing {

namespace fs = std::filesystem;

namespace {

// Memory-backed when the system offers it: the whole-chain sweeps sync thousands of times.
fs::path TestTempBase() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X's in place and returns a pointer into this buffer, so the name is
  // copied to path_ before pattern goes away.
  std::string pattern = (TestTempBase() / "tarpon-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(made) + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write permission so that read-only fixtures can be removed too.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // is_directory follows links, so without the symlink test a link to a directory outside the
    // tree would have its target's mode changed. The iterator enters a directory on the increment,
    // after its permissions were widened, so unreadable ones can be walked too.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// An empty path stays empty instead of becoming the working directory. With "/tmp/x" as working
// directory, "a.dat" and ENOENT give "   /tmp/x/a.dat: No such file or directory".
std::string ReasonLine(const std::string& path, int error) {
  const std::string absolute = path.empty() || path[0] == '/' ? path : std::filesystem::current_path().string() + "/" + path;
  return "   " + absolute + ": " + std::strerror(error) + "\n";
}

// A file that cannot be opened reads as empty, so a test that must tell missing from empty needs
// FileExists as well.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// symlink_status does not follow links, so a dangling link counts as existing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

Platform& Posix() {
  static const std::unique_ptr<Platform> posix = NewPosixPlatform();
  return *posix;
}

}  // namespace tarpon::testing


namespace tarpon::testing {

RecConfigHeader& TestHeader() {
  static RecConfigHeader header;
  return header;
}

TempInstallation::TempInstallation(const std::string& version) {
  // Taken before the directory changes below, so the destructor can return there.
  oldCwd_ = fs::current_path().string();
  MakeDirs(Data());
  RecConfigHeader& h = TestHeader();
  // Cleared first: the header is shared, and bytes from an earlier installation would otherwise
  // remain around the fields set next.
  h.Raw.fill(0);
  h.SetDataVersion(version);
  PutString(h.Raw.data(), header_layout::RootPath, Root());
  PutString(h.Raw.data(), header_layout::DataPath, Data());
  // Paths an earlier test noted belong to directories that are gone.
  ForgetNotedChanges(TestFiles());
  ClearBarrierFailure(TestFiles());
  fs::current_path(Root());
  ResetTestSalts();
}

// Leaves the root before dir_, destroyed after this body, removes it. The header ends up zeroed,
// not set back to an enclosing installation's values.
TempInstallation::~TempInstallation() {
  std::error_code ignored;
  fs::current_path(oldCwd_, ignored);
  TestHeader().Raw.fill(0);
}

void TempInstallation::WriteConfig(size_t size) const {
  std::string bytes(size, '\0');
  const auto& raw = TestHeader().Raw;
  // Replaces n bytes with n bytes, so the file keeps exactly the requested size. A size below the
  // header's gives a cut-off header, a larger one zero bytes after it.
  bytes.replace(0, std::min(size, raw.size()), reinterpret_cast<const char*>(raw.data()),
                std::min(size, raw.size()));
  WriteFileBytes(Root() + kConfigFileName, bytes);
}

namespace {

// Top of a stack linked through previous_; it owns nothing.
CaptureOutput* innermostCapture = nullptr;
// Made afresh in the same place, so a context made earlier sees the fresh source.
std::optional<SaltSource> testSalts;

}  // namespace

CaptureOutput::CaptureOutput() : CaptureOutput(Posix()) {}
// text_ and errors_ are declared before console_, so they already exist when the console is given
// their addresses.
CaptureOutput::CaptureOutput(Platform& platform) : console_(platform, &text_, &errors_), previous_(innermostCapture) {
  innermostCapture = this;
}
// Correct only when captures end in the reverse order of their creation, as nested scopes do.
CaptureOutput::~CaptureOutput() { innermostCapture = previous_; }

Console& TestConsole() {
  static Console standard(Posix());
  return innermostCapture != nullptr ? innermostCapture->Out() : standard;
}

SaltSource& TestSalts() {
  if (!testSalts) testSalts.emplace(Posix());
  return *testSalts;
}

void ResetTestSalts() { testSalts.emplace(Posix()); }

Files& TestFiles() {
  static Files files(Posix());
  return files;
}

// The console is chosen at this call: a CaptureOutput made afterwards does not change which one
// the context was handed.
RunContext RunOn(Installation paths, unsigned passwordJobs) {
  return RunContext(std::move(paths), TestFiles(), TestConsole(), TestSalts(), passwordJobs);
}

RunContext Here(unsigned passwordJobs) { return RunOn(Installation(TestHeader()), passwordJobs); }

RunContext RunOn(Files& files, Installation paths, unsigned passwordJobs) {
  return RunContext(std::move(paths), files, TestConsole(), TestSalts(), passwordJobs);
}

RunContext Here(Files& files, unsigned passwordJobs) { return RunOn(files, Installation(TestHeader()), passwordJobs); }

FaultPlatform::FaultPlatform(Platform& base) : ForwardingPlatform(base) {}
FaultPlatform::~FaultPlatform() = default;

bool FaultPlatform::EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void FaultPlatform::FailOpen(const std::string& suffix, int error, int times) {
  openFaults_.push_back({suffix, error, times});
}

void FaultPlatform::FailWritesAfter(const std::string& suffix, int64_t bytes, int error) {
  writeBudgets_.push_back({suffix, bytes, error});
}

void FaultPlatform::FailReadsAfter(const std::string& suffix, int64_t bytes, int error) {
  readBudgets_.push_back({suffix, bytes, error});
}

// Refused opens count too, since Open logs the path before it looks for a fault.
int FaultPlatform::OpensOf(const std::string& suffix) const {
  int n = 0;
  for (const std::string& p : openLog_) n += EndsWith(p, suffix) ? 1 : 0;
  return n;
}

int FaultPlatform::Open(const std::string& path, int flags, mode_t mode) {
  openLog_.push_back(path);
  for (OpenFault& f : openFaults_) {
    // Times counts down to 0, where the rule is spent and a later matching one can take over; a
    // negative value is left alone and holds for good. With 2, two opens fail and the third goes
    // on.
    if (f.Times != 0 && EndsWith(path, f.Suffix)) {
      if (f.Times > 0) --f.Times;
      return -f.Error;
    }
  }
  int fd = base_.Open(path, flags, mode);
  // Descriptors not opened through this object have no entry here, so the path-based faults pass
  // them by.
  if (fd >= 0) fdPaths_[fd] = path;
  return fd;
}

int FaultPlatform::Close(int fd) {
  // Looked up before the entry is erased, because the fault is found through the path. The base
  // close runs either way, so an injected error leaks no descriptor.
  int error = FaultFor(closeFaults_, fd);
  fdPaths_.erase(fd);
  int result = base_.Close(fd);
  return error != 0 ? -error : result;
}

int64_t FaultPlatform::Read(int fd, void* buffer, size_t count) {
  auto it = fdPaths_.find(fd);
  if (it != fdPaths_.end()) {
    for (const Budget& b : readBudgets_) {
      if (!EndsWith(it->second, b.Suffix)) continue;
      // Counted by path, not descriptor, so reopening a file continues its budget. With 10 bytes
      // allowed and reads of 8, the calls return 8, then 2, then the error. A file of exactly 10
      // bytes gets the error where its end would be reported.
      int64_t& used = read_[it->second];
      if (used >= b.Bytes) return -b.Error;
      count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), b.Bytes - used));
      int64_t n = base_.Read(fd, buffer, count);
      if (n > 0) used += n;
      return n;
    }
  }
  return base_.Read(fd, buffer, count);
}

int64_t FaultPlatform::Write(int fd, const void* buffer, size_t count) {
  auto it = fdPaths_.find(fd);
  if (it != fdPaths_.end()) {
    for (const Budget& b : writeBudgets_) {
      if (!EndsWith(it->second, b.Suffix)) continue;
      int64_t& used = written_[it->second];
      // Unlike Read, the call that crosses the limit itself reports the error. With 10 bytes
      // allowed, a write of 8 passes; the next 8 puts 2 in the file and fails; filling the budget
      // exactly succeeds.
      if (used + static_cast<int64_t>(count) > b.Bytes) {
        // Write what still fits, as a full disk does, then report the error.
        int64_t fits = std::max<int64_t>(0, b.Bytes - used);
        if (fits > 0) base_.Write(fd, buffer, static_cast<size_t>(fits));
        used += fits;
        return -b.Error;
      }
      used += static_cast<int64_t>(count);
      break;
    }
    unsynced_.insert(it->second);
  }
  return base_.Write(fd, buffer, count);
}

// Hands back a pointer into used so that CopyRange can charge what was really copied; map entries
// stay in place when others are added. *error is set only along with *counted. With a budget of
// 10, 8 used and a count of 5, it returns 2.
int64_t FaultPlatform::Allowed(const std::vector<Budget>& budgets, std::map<std::string, int64_t>& used, int fd,
                               int64_t count, int64_t** counted, int* error) {
  *counted = nullptr;
  auto it = fdPaths_.find(fd);
  if (it == fdPaths_.end()) return count;
  for (const Budget& b : budgets) {
    if (!EndsWith(it->second, b.Suffix)) continue;
    *counted = &used[it->second];
    *error = b.Error;
    return std::min(count, std::max<int64_t>(0, b.Bytes - **counted));
  }
  return count;
}

int64_t FaultPlatform::CopyRange(int fromFd, int toFd, size_t count) {
  ++copyRanges_;
  if (int error = FaultFor(copyFaults_, toFd); error != 0) return -error;
  int64_t* readCount = nullptr;
  int64_t* writeCount = nullptr;
  int readError = 0, writeError = 0;
  // The read budget's answer becomes the count offered to the write budget, so the smaller one
  // decides: of 100 bytes, with 40 left to read and 30 to write, 30 are copied and both are
  // charged 30.
  int64_t allowed = Allowed(readBudgets_, read_, fromFd, static_cast<int64_t>(count), &readCount, &readError);
  if (readCount != nullptr && allowed == 0 && count > 0) return -readError;
  allowed = Allowed(writeBudgets_, written_, toFd, allowed, &writeCount, &writeError);
  if (writeCount != nullptr && allowed == 0 && count > 0) {
    // A full disk fails a write only when there is something left to write.
    struct stat st;
    // A seek by 0 from the current position reports where the source stands without moving it; at
    // or past its end the copy returns 0, as at end of file.
    const int64_t at = base_.Seek(fromFd, 0, SEEK_CUR);
    if (base_.FileStat(fromFd, &st) == 0 && at >= st.st_size) return 0;
    return -writeError;
  }
  const int64_t n = base_.CopyRange(fromFd, toFd, static_cast<size_t>(allowed));
  if (auto it = fdPaths_.find(toFd); n > 0 && it != fdPaths_.end()) unsynced_.insert(it->second);
  if (n > 0 && readCount != nullptr) *readCount += n;
  if (n > 0 && writeCount != nullptr) *writeCount += n;
  return n;
}

// Takes the first rule whose suffix matches and ignores its Bytes; 0 means no fault, also for an
// unknown descriptor.
int FaultPlatform::FaultFor(const std::vector<Budget>& faults, int fd) const {
  auto it = fdPaths_.find(fd);
  if (it == fdPaths_.end()) return 0;
  for (const Budget& b : faults) {
    if (EndsWith(it->second, b.Suffix)) return b.Error;
  }
  return 0;
}

int FaultPlatform::Truncate(int fd, int64_t length) {
  if (int error = FaultFor(truncateFaults_, fd)) return -error;
  return base_.Truncate(fd, length);
}

int FaultPlatform::Sync(int fd) {
  ++syncs_;
  auto it = fdPaths_.find(fd);
  syncLog_.push_back(it != fdPaths_.end() ? it->second : std::string());
  if (int error = FaultFor(syncFaults_, fd)) return -error;
  const int r = base_.Sync(fd);
  // A failed sync keeps its mark, so a later SyncFileSystem still reports the file's error.
  if (r == 0 && it != fdPaths_.end()) unsynced_.erase(it->second);
  return r;
}

int FaultPlatform::SyncFileSystem(int fd) {
  ++syncs_;
  syncLog_.push_back("(file system)");
  // The write-back error of a file written since its last sync is reported here too.
  for (const std::string& path : unsynced_) {
    for (const Budget& b : syncFaults_) {
      // Returns before the base call and clears nothing, so repeated calls keep failing while the
      // marked file and its fault remain.
      if (EndsWith(path, b.Suffix)) return -b.Error;
    }
  }
  const int r = base_.SyncFileSystem(fd);
  if (r == 0) unsynced_.clear();
  return r;
}

int FaultPlatform::AdviseWritten(int fd) {
  ++advices_;
  return adviceError_ != 0 ? -adviceError_ : base_.AdviseWritten(fd);
}

int FaultPlatform::Rename(const std::string& from, const std::string& to) {
  if (renameError_ != 0) return -renameError_;
  const int r = base_.Rename(from, to);
  if (r == 0 && unsynced_.erase(from) != 0) unsynced_.insert(to);
  // A write-back error belongs to the file, whatever name it is synced under.
  std::vector<Budget> moved;
  for (const Budget& b : syncFaults_) {
    // Gathered apart because appending to syncFaults_ inside the loop could invalidate its
    // iterators. The old rule stays: with a fault on ".tmp", renaming a.tmp to a.dat adds one for
    // a.dat, and other .tmp files still fail.
    if (r == 0 && EndsWith(from, b.Suffix)) moved.push_back({to, 0, b.Error});
  }
  syncFaults_.insert(syncFaults_.end(), moved.begin(), moved.end());
  return r;
}

int FaultPlatform::Random(void* buffer, size_t count) {
  if (randomError_ != 0) return -randomError_;
  return base_.Random(buffer, count);
}

void FaultPlatform::SleepMs(unsigned ms) {
  ++pauses_;
  // Added up whether or not the sleep is real, so tests can check the waiting time without
  // spending it.
  pausedMs_ += ms;
  if (realSleep_) base_.SleepMs(ms);
}

LocalTime FaultPlatform::Now() { return fixedNow_ ? now_ : base_.Now(); }

}  // namespace tarpon::testing
