#include "tests/testing/fixtures.h"

#include <cstring>

#include "files/barrier.h"

#include <fcntl.h>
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

std::string ReasonLine(const std::string& path, int error) {
  const std::string absolute = path.empty() || path[0] == '/' ? path : std::filesystem::current_path().string() + "/" + path;
  return "   " + absolute + ": " + std::strerror(error) + "\n";
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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

namespace tarpon {
namespace {

Platform* installedPlatform = nullptr;

}  // namespace

Platform& Sys() { return installedPlatform != nullptr ? *installedPlatform : testing::Posix(); }

Platform* SetPlatform(Platform* p) {
  Platform* previous = installedPlatform;
  installedPlatform = p;
  return previous;
}

}  // namespace tarpon

namespace tarpon::testing {

RecConfigHeader& TestHeader() {
  static RecConfigHeader header;
  return header;
}

TempInstallation::TempInstallation(const std::string& version) {
  oldCwd_ = fs::current_path().string();
  MakeDirs(Data());
  RecConfigHeader& h = TestHeader();
  h.Raw.fill(0);
  h.SetDataVersion(version);
  PutString(h.Raw.data(), header_layout::RootPath, Root());
  PutString(h.Raw.data(), header_layout::DataPath, Data());
  fs::current_path(Root());
  ResetTestSalts();
}

TempInstallation::~TempInstallation() {
  std::error_code ignored;
  fs::current_path(oldCwd_, ignored);
  TestHeader().Raw.fill(0);
}

void TempInstallation::WriteConfig(size_t size) const {
  std::string bytes(size, '\0');
  const auto& raw = TestHeader().Raw;
  bytes.replace(0, std::min(size, raw.size()), reinterpret_cast<const char*>(raw.data()),
                std::min(size, raw.size()));
  WriteFileBytes(Root() + kConfigFileName, bytes);
}

namespace {

// A platform that makes every call through the one installed at the time of the call, so the
// test files below follow the fault platform a test installs.
class InstalledPlatform final : public Platform {
 public:
  int Open(const std::string& p, int f, mode_t m) override { return Sys().Open(p, f, m); }
  int Close(int fd) override { return Sys().Close(fd); }
  int64_t Read(int fd, void* b, size_t n) override { return Sys().Read(fd, b, n); }
  int64_t Write(int fd, const void* b, size_t n) override { return Sys().Write(fd, b, n); }
  int64_t Seek(int fd, int64_t o, int w) override { return Sys().Seek(fd, o, w); }
  int Truncate(int fd, int64_t l) override { return Sys().Truncate(fd, l); }
  int Sync(int fd) override { return Sys().Sync(fd); }
  int SyncFileSystem(int fd) override { return Sys().SyncFileSystem(fd); }
  int AdviseWritten(int fd) override { return Sys().AdviseWritten(fd); }
  int FileStat(int fd, struct stat* st) override { return Sys().FileStat(fd, st); }
  int Lock(int fd, int operation) override { return Sys().Lock(fd, operation); }
  int Stat(const std::string& p, struct stat* st) override { return Sys().Stat(p, st); }
  int LinkStat(const std::string& p, struct stat* st) override { return Sys().LinkStat(p, st); }
  int Access(const std::string& p, int m) override { return Sys().Access(p, m); }
  int Rename(const std::string& a, const std::string& b) override { return Sys().Rename(a, b); }
  int Link(const std::string& a, const std::string& b) override { return Sys().Link(a, b); }
  int ChangeMode(int fd, mode_t m) override { return Sys().ChangeMode(fd, m); }
  int FreeBytes(const std::string& p, uint64_t* b) override { return Sys().FreeBytes(p, b); }
  int Unlink(const std::string& p) override { return Sys().Unlink(p); }
  int MakeDir(const std::string& p, mode_t m) override { return Sys().MakeDir(p, m); }
  int RemoveDir(const std::string& p) override { return Sys().RemoveDir(p); }
  int SetTimes(const std::string& p, const struct timespec t[2]) override { return Sys().SetTimes(p, t); }
  int ListDir(const std::string& p, std::vector<DirEntry>* e) override { return Sys().ListDir(p, e); }
  int RealPath(const std::string& p, std::string* r) override { return Sys().RealPath(p, r); }
  int Random(void* b, size_t n) override { return Sys().Random(b, n); }
  int PreserveBeforeChange(const std::vector<std::string>& p, bool inPlace) override {
    return Sys().PreserveBeforeChange(p, inPlace);
  }
  int RemoveTreeInBackground(const std::string& p) override { return Sys().RemoveTreeInBackground(p); }
  void FinishBackgroundRemovals() override { Sys().FinishBackgroundRemovals(); }
  void HoldDirectoryHandles() override { Sys().HoldDirectoryHandles(); }
  void ReleaseDirectoryHandles() override { Sys().ReleaseDirectoryHandles(); }
  uid_t EffectiveUser() override { return Sys().EffectiveUser(); }
  int UserEntry(uid_t uid, std::string* name, gid_t* group) override { return Sys().UserEntry(uid, name, group); }
  int GroupEntry(gid_t gid, std::string* name) override { return Sys().GroupEntry(gid, name); }
  int UserGroups(uid_t uid, gid_t gid, std::vector<gid_t>* groups) override {
    return Sys().UserGroups(uid, gid, groups);
  }
  int BecomeUser(uid_t uid, gid_t gid) override { return Sys().BecomeUser(uid, gid); }
  int FileSystemType(const std::string& p, int64_t* t) override { return Sys().FileSystemType(p, t); }
  int PrivateMountNamespace() override { return Sys().PrivateMountNamespace(); }
  int MountOverlay(const std::string& l, const std::string& u, const std::string& w, const std::string& t) override {
    return Sys().MountOverlay(l, u, w, t);
  }
  void IgnoreBrokenPipe() override { Sys().IgnoreBrokenPipe(); }
  void CatchStopSignals(bool catching) override { Sys().CatchStopSignals(catching); }
  int StopSignal() override { return Sys().StopSignal(); }
  void SleepMs(unsigned ms) override { Sys().SleepMs(ms); }
  int64_t MonotonicMs() override { return Sys().MonotonicMs(); }
  bool IsTerminal(int fd) override { return Sys().IsTerminal(fd); }
  unsigned ProcessorCount() override { return Sys().ProcessorCount(); }
  LocalTime Now() override { return Sys().Now(); }
  LocalTime ToLocal(time_t t) override { return Sys().ToLocal(t); }
  time_t FromLocal(const LocalTime& t) override { return Sys().FromLocal(t); }
};

CaptureOutput* innermostCapture = nullptr;
// Made afresh in the same place, so a context made earlier sees the fresh source.
std::optional<SaltSource> testSalts;

}  // namespace

CaptureOutput::CaptureOutput() : CaptureOutput(Installed()) {}
CaptureOutput::CaptureOutput(Platform& platform) : console_(platform, &text_, &errors_), previous_(innermostCapture) {
  innermostCapture = this;
}
CaptureOutput::~CaptureOutput() { innermostCapture = previous_; }

Console& TestConsole() {
  static Console standard(Installed());
  return innermostCapture != nullptr ? innermostCapture->Out() : standard;
}

SaltSource& TestSalts() {
  if (!testSalts) testSalts.emplace(Installed());
  return *testSalts;
}

void ResetTestSalts() { testSalts.emplace(Installed()); }

Platform& Installed() {
  static InstalledPlatform installed;
  return installed;
}

Files& TestFiles() {
  static Files files(Installed());
  return files;
}

RunContext RunOn(Installation paths, unsigned passwordJobs) {
  return RunContext(std::move(paths), TestFiles(), TestConsole(), TestSalts(), passwordJobs);
}

RunContext Here(unsigned passwordJobs) { return RunOn(Installation(TestHeader()), passwordJobs); }

RunContext RunOn(Files& files, Installation paths, unsigned passwordJobs) {
  return RunContext(std::move(paths), files, TestConsole(), TestSalts(), passwordJobs);
}

RunContext Here(Files& files, unsigned passwordJobs) { return RunOn(files, Installation(TestHeader()), passwordJobs); }

FaultPlatform::FaultPlatform() : ForwardingPlatform(testing::Posix()), installed_(true) {
  previous_ = SetPlatform(this);
  // Paths noted by an earlier test belong to directories that are gone.
  ForgetNotedChanges(TestFiles());
  ClearBarrierFailure(TestFiles());
}
FaultPlatform::FaultPlatform(Platform& base) : ForwardingPlatform(base) {}
FaultPlatform::~FaultPlatform() {
  if (installed_) SetPlatform(previous_);
}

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

int FaultPlatform::OpensOf(const std::string& suffix) const {
  int n = 0;
  for (const std::string& p : openLog_) n += EndsWith(p, suffix) ? 1 : 0;
  return n;
}

int FaultPlatform::Open(const std::string& path, int flags, mode_t mode) {
  openLog_.push_back(path);
  for (OpenFault& f : openFaults_) {
    if (f.Times != 0 && EndsWith(path, f.Suffix)) {
      if (f.Times > 0) --f.Times;
      return -f.Error;
    }
  }
  int fd = base_.Open(path, flags, mode);
  if (fd >= 0) fdPaths_[fd] = path;
  return fd;
}

int FaultPlatform::Close(int fd) {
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
  }
  return base_.Write(fd, buffer, count);
}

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
  return base_.Sync(fd);
}

int FaultPlatform::SyncFileSystem(int fd) {
  ++syncs_;
  syncLog_.push_back("(file system)");
  return base_.SyncFileSystem(fd);
}

int FaultPlatform::AdviseWritten(int fd) {
  ++advices_;
  return adviceError_ != 0 ? -adviceError_ : base_.AdviseWritten(fd);
}

int FaultPlatform::Rename(const std::string& from, const std::string& to) {
  if (renameError_ != 0) return -renameError_;
  return base_.Rename(from, to);
}

int FaultPlatform::Random(void* buffer, size_t count) {
  if (randomError_ != 0) return -randomError_;
  return base_.Random(buffer, count);
}

void FaultPlatform::SleepMs(unsigned ms) {
  ++pauses_;
  pausedMs_ += ms;
  if (realSleep_) base_.SleepMs(ms);
}

LocalTime FaultPlatform::Now() { return fixedNow_ ? now_ : base_.Now(); }

}  // namespace tarpon::testing
