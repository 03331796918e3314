// Crash and full-disk simulation for whole runs of the program.
//
// CrashPlatform counts the operations that change the file system and can end the process at
// the k-th of them, as a kill or a power cut would (the process model: what was written
// reaches the file, nothing after it runs), or make every operation that needs space fail
// from the k-th on, as a full disk would. Runs meant to be killed go through RunInChild, so
// the test process survives them.
#ifndef TARPON_TESTS_TESTING_CRASH_PLATFORM_H_
#define TARPON_TESTS_TESTING_CRASH_PLATFORM_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/platform.h"

namespace tarpon::testing {

// The exit code of a process that CrashPlatform ended.
constexpr int kCrashExitCode = 86;

// A sweep over the operations of a run tries every kSweepStride-th point of its range: every
// point in a normal build, every eighth under the sanitizers, whose program is several times
// slower (the normal build has tried the points between).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSweepStride = 8;
#else
inline constexpr int kSweepStride = 1;
#endif

// The points of share index (0-based) of count among 1..total: one range of consecutive
// points, so that points between the same two syncs fall in one share; every kSweepStride-th.
std::vector<int> SharePoints(int total, int index, int count);

// Wraps the platform it is made over and installs nothing: a test hands it to the run it counts
// or stops.
//
// Changing operations: every call of kChangingCalls (writes to standard output and error
// aside), the journal's own hard links and copies among them. A CopyRange counts as a write to
// its target: torn or failing, it first copies half of the bytes it would copy.
class CrashPlatform : public ForwardingPlatform {
 public:
  explicit CrashPlatform(Platform& base) : ForwardingPlatform(base) {}
  CrashPlatform(const CrashPlatform&) = delete;
  CrashPlatform& operator=(const CrashPlatform&) = delete;

  // The k-th changing operation (1-based) ends the process with kCrashExitCode before it
  // runs; with torn, a write of more than one byte first writes the first half of its bytes.
  void CrashAt(int k, bool torn = false) {
    crashAt_ = k;
    torn_ = torn;
  }
  // From the k-th changing operation on, writes (after writing half their bytes), opens that
  // create a file, directory creation and hard links fail with ENOSPC.
  void DiskFullFrom(int k) { fullFrom_ = k; }
  // The k-th changing operation fails with EIO (a write half done first), as a failing disk
  // would; the operations after it run.
  void IoErrorAt(int k) { ioErrorAt_ = k; }

  int Changes() const { return static_cast<int>(log_.size()); }
  // The kind of every changing operation so far ("write", "create", "rename", ...).
  const std::vector<std::string>& Log() const { return log_; }

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Link(const std::string& existing, const std::string& name) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t CopyRange(int fromFd, int toFd, size_t count) override;
  int Truncate(int fd, int64_t length) override;
  int ChangeMode(int fd, mode_t mode) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, mode_t mode) override;
  int RemoveDir(const std::string& path) override;
  int SetTimes(const std::string& path, const struct timespec times[2]) override;

 private:
  // Counts one operation and ends the process when it is the chosen one. The errno the
  // operation must fail with (an I/O error, or no space), or 0.
  int Change(ChangingCall call, bool needsSpace);
  // Half of the bytes a CopyRange of count bytes from fromFd would copy.
  size_t HalfOfCopy(int fromFd, size_t count);

  std::vector<std::string> log_;
  int crashAt_ = 0;
  bool torn_ = false;
  int fullFrom_ = 0;
  int ioErrorAt_ = 0;
};

// The outcome of a run in a child process.
struct ChildRun {
  int ExitCode = -1;   // the child's exit code, -1 when it was ended by a signal
  std::string Output;  // what the program printed (captured)
  std::string Report;  // what the body wrote to *report
};

// Runs body in a forked child with the program's output captured; the child ends with the
// body's result as its exit code.
ChildRun RunInChild(const std::function<int(std::string* report)>& body);

// run (a run of the program through the platform it is handed) in a child, handed a CrashPlatform
// over base that ends it at its k-th changing operation; torn as for CrashAt.
ChildRun RunCrashingAt(int k, Platform& base, const std::function<int(Platform&)>& run, bool torn = false);
// run in a child, handed a CrashPlatform over base whose disk is full from its k-th changing
// operation on.
ChildRun RunWithDiskFullFrom(int k, Platform& base, const std::function<int(Platform&)>& run);
// Recovers the journal of the installation in the working directory in a child, through a
// CrashPlatform over base, which leaves the tree recovered. The number of changing operations
// the recovery made.
int RecoveryChanges(Platform& base);

// The sweep over a recovery: a run (from the tree rebuild makes) is crashed at its k0-th changing
// operation; then, for each changing operation r of the recovery the next run begins with, the
// tree is rebuilt, crashed at k0 again, the next run crashed at its r-th operation, and compare
// names what differs after that ("" when nothing does). Returns the result of each r in order;
// when a run meant to crash does not, the sweep ends with an entry that says so.
// Every run goes through a CrashPlatform over base.
std::vector<std::string> CrashEveryOperationOfARecovery(int k0, Platform& base, const std::function<void()>& rebuild,
                                                        const std::function<int(Platform&)>& run,
                                                        const std::function<std::string()>& compare);

// Every entry below root (root itself excluded), by relative path: "dir <mode>",
// "file <mode> <bytes>" or "link <target>".
// The undo data of the last run (the program's own, in the root) is left out unless withUndo.
std::map<std::string, std::string> SnapshotTree(const std::string& root, bool withUndo = false);
// The first difference between two snapshots, or "" when they are equal.
std::string FirstDifference(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& actual);

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_CRASH_PLATFORM_H_
