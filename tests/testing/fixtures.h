// Test helpers: temporary installations, output capture and a fault-injecting platform.
#ifndef TARPON_TESTS_TESTING_FIXTURES_H_
#define TARPON_TESTS_TESTING_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/files.h"
#include "installation/config_header.h"
#include "installation/run_context.h"
#include "support/console.h"
#include "crypto/salt_source.h"
#include "platform/platform.h"

namespace tarpon::testing {

// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes out of scope. Path() ends with "/".
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Whole-file helpers (they go straight to the operating system, not through the seam).
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// The line that says why a change failed, as the program prints it after the failure's own
// line: "   PATH: REASON\n" (a relative path is taken from the working directory).
std::string ReasonLine(const std::string& path, int error);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing

// The POSIX platform of the tests.
Platform& Posix();

// The configuration header of the tests: what Here() names and WriteConfig() writes.
RecConfigHeader& TestHeader();

// A temporary installation: RootPath = Root(), DataPath = Root() + "data/", both installed in
// TestHeader(), and the process's working directory moved to Root() while it lives.
// WriteConfig() writes a tarpon.dat of the given size holding the header.
class TempInstallation {
 public:
  explicit TempInstallation(const std::string& version = "1.10 A11");
  ~TempInstallation();

  const std::string& Root() const { return dir_.Path(); }
  std::string Data() const { return dir_.Path() + "data/"; }
  std::string DataFile(const std::string& name) const { return Data() + name; }
  // Writes tarpon.dat in the root: the current header followed by zero bytes up to size.
  void WriteConfig(size_t size = 5282) const;

 private:
  TempDir dir_;
  std::string oldCwd_;
};

// Collects everything printed on TestConsole() while it lives: standard output in Text,
// standard error in Errors.
class CaptureOutput {
 public:
  // The console writes through Posix(), or through platform.
  CaptureOutput();
  explicit CaptureOutput(Platform& platform);
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  const std::string& Text() const { return text_; }
  const std::string& Errors() const { return errors_; }
  void Clear() { text_.clear(); }
  Console& Out() { return console_; }

 private:
  std::string text_, errors_;
  Console console_;
  CaptureOutput* previous_ = nullptr;
};

// The console the tests hand to what prints: the innermost live CaptureOutput's, else one on
// the process's standard streams.
Console& TestConsole();
// The password salts of the tests, seeded from the platform at their first draw.
// ResetTestSalts() starts a fresh, unseeded source (a TempInstallation does too).
SaltSource& TestSalts();
void ResetTestSalts();

// The files of the tests: every call goes through Posix(), and the barrier notes are shared by
// the whole test (a TempInstallation clears them).
Files& TestFiles();

// The run a conversion is handed in a test: the installation the current header names (the one
// a TempInstallation sets up), TestConsole() and TestSalts(), with passwordJobs workers for the
// password upgrade (0: one per processor).
RunContext Here(unsigned passwordJobs = 0);
// The same for another installation.
RunContext RunOn(Installation paths, unsigned passwordJobs = 0);
// The same with every call through files (and its platform).
RunContext Here(Files& files, unsigned passwordJobs = 0);
RunContext RunOn(Files& files, Installation paths, unsigned passwordJobs = 0);

// A platform that forwards to another and can be told to fail. Paths are matched by suffix, so
// tests can name just the file name. The test hands it to what it runs.
class FaultPlatform : public ForwardingPlatform {
 public:
  explicit FaultPlatform(Platform& base);
  ~FaultPlatform() override;

  // Refuse the next n opens of a path ending in suffix with the given errno (-1 = always).
  void FailOpen(const std::string& suffix, int error, int times = -1);
  // Writes to files whose path ends in suffix fail with ENOSPC once `bytes` bytes were written.
  void FailWritesAfter(const std::string& suffix, int64_t bytes, int error = 28 /*ENOSPC*/);
  // Reads of files whose path ends in suffix fail with EIO once `bytes` bytes were read.
  void FailReadsAfter(const std::string& suffix, int64_t bytes, int error = 5 /*EIO*/);
  // CopyRange into files whose path ends in suffix ("" for every file) fails with the given
  // errno, copying nothing: EXDEV, ENOSYS and the like as a system that cannot copy them in the
  // kernel, ENOSPC or EIO as a full or failing disk. (The read and write budgets above hold for
  // CopyRange too: it copies what they leave, then fails as the read or the write would.)
  void FailCopyRanges(const std::string& suffix, int error) { copyFaults_.push_back({suffix, 0, error}); }
  // Truncates of files whose path ends in suffix fail with the given errno.
  void FailTruncates(const std::string& suffix, int error = 28 /*ENOSPC*/) { truncateFaults_.push_back({suffix, 0, error}); }
  // Closes of files whose path ends in suffix report the given errno (a deferred write error);
  // the descriptor is closed all the same.
  void FailCloses(const std::string& suffix, int error = 5 /*EIO*/) { closeFaults_.push_back({suffix, 0, error}); }
  // Renames fail with EXDEV (as across file systems).
  void FailRenames(int error = 18 /*EXDEV*/) { renameError_ = error; }
  // fsync of files or directories whose path ends in suffix fails with the given errno.
  // The fault follows a file that is renamed (a write-back error is the file's).
  void FailSyncs(const std::string& suffix, int error = 5 /*EIO*/) { syncFaults_.push_back({suffix, 0, error}); }
  // Advice about written files is refused with the given errno.
  void FailAdvice(int error) { adviceError_ = error; }
  // Random() fails with the given errno.
  void FailRandom(int error) { randomError_ = error; }
  // Pauses are counted, not slept, unless realSleep is set.
  void SetRealSleep(bool realSleep) { realSleep_ = realSleep; }
  void SetNow(const LocalTime& t) { now_ = t; fixedNow_ = true; }

  int Pauses() const { return pauses_; }
  // fsync calls (files and directories) and syncfs calls, and the paths fsynced in order.
  int Syncs() const { return syncs_; }
  const std::vector<std::string>& SyncLog() const { return syncLog_; }
  int Advices() const { return advices_; }
  // CopyRange calls so far, refused or failed ones among them.
  int CopyRanges() const { return copyRanges_; }
  int64_t PausedMs() const { return pausedMs_; }
  // Number of opens of paths ending in suffix so far.
  int OpensOf(const std::string& suffix) const;
  int TotalOpens() const { return static_cast<int>(openLog_.size()); }
  const std::vector<std::string>& OpenLog() const { return openLog_; }

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, size_t count) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t CopyRange(int fromFd, int toFd, size_t count) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int SyncFileSystem(int fd) override;
  int AdviseWritten(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Random(void* buffer, size_t count) override;
  void SleepMs(unsigned ms) override;
  LocalTime Now() override;

 private:
  struct Budget {
    std::string Suffix;
    int64_t Bytes = 0;
    int Error = 0;
  };
  struct OpenFault {
    std::string Suffix;
    int Error = 0;
    int Times = 0;
  };
  static bool EndsWith(const std::string& s, const std::string& suffix);

  std::vector<OpenFault> openFaults_;
  std::vector<Budget> writeBudgets_, readBudgets_, truncateFaults_, closeFaults_, syncFaults_, copyFaults_;
  // The bytes the budget of fd in budgets still allows (count when none holds), and the used
  // bytes it counts and its error, or nullptr.
  int64_t Allowed(const std::vector<Budget>& budgets, std::map<std::string, int64_t>& used, int fd, int64_t count,
                  int64_t** counted, int* error);
  int FaultFor(const std::vector<Budget>& faults, int fd) const;
  std::map<int, std::string> fdPaths_;
  std::set<std::string> unsynced_;  // paths written since their last sync
  std::map<std::string, int64_t> written_, read_;
  std::vector<std::string> openLog_;
  int renameError_ = 0;
  int randomError_ = 0;
  int adviceError_ = 0;
  int advices_ = 0;
  int copyRanges_ = 0;
  bool realSleep_ = false;
  bool fixedNow_ = false;
  LocalTime now_;
  int pauses_ = 0;
  int syncs_ = 0;
  std::vector<std::string> syncLog_;
  int64_t pausedMs_ = 0;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_FIXTURES_H_
