/*
 * Simulates crashes, I/O errors and a full disk at a chosen file operation, and compares directory
 * trees afterwards. CrashPlatform numbers each changing call in Change before passing it to the
 * underlying platform, so a test can name the call to fail by its position. RunInChild runs the
 * work in a forked process, which lets a simulated crash end that process while the test goes on
 * with the files left on disk. The sweep over a recovery combines both: it rebuilds the start
 * state, crashes the run, crashes its recovery and records a comparison.
 */
#include "tests/testing/crash_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "journal/journal_recovery.h"
#include "journal/own_files.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {

namespace fs = std::filesystem;

int CrashPlatform::Link(const std::string& existing, const std::string& name) {
  // Change gives a positive errno, while the platform's calls report errors as negative values. On
  // failure the underlying call is not made.
  if (int e = Change(ChangingCall::Link, true)) return -e;
  return base_.Link(existing, name);
}

// Logs the call before deciding its fate, so k counts from 1 and includes this call. The I/O error
// strikes one call alone, but a full disk lasts from fullFrom_ onwards and hits just the calls
// that need space.
int CrashPlatform::Change(ChangingCall call, bool needsSpace) {
  log_.push_back(ChangingCallName(call));
  int k = static_cast<int>(log_.size());
  // _exit runs no destructors and flushes no streams, so no cleanup code can tidy up after the
  // simulated crash.
  if (k == crashAt_) ::_exit(kCrashExitCode);
  if (k == ioErrorAt_) return EIO;
  return needsSpace && fullFrom_ > 0 && k >= fullFrom_ ? ENOSPC : 0;
}

int CrashPlatform::Open(const std::string& path, int flags, mode_t mode) {
  // An open that can neither create nor empty a file changes nothing and must not shift the
  // numbering.
  if ((flags & (O_CREAT | O_TRUNC)) == 0) return base_.Open(path, flags, mode);
  struct stat st;
  // lstat looks at the name itself, so a dangling link counts as existing. Opening an existing
  // name is counted as Truncate, which needs no space.
  bool creates = (flags & O_CREAT) != 0 && ::lstat(path.c_str(), &st) != 0;
  if (int e = Change(creates ? ChangingCall::Create : ChangingCall::Truncate, creates)) return -e;
  return base_.Open(path, flags, mode);
}

int64_t CrashPlatform::Write(int fd, const void* buffer, size_t count) {
  // Output to the standard streams is not counted, so messages do not shift the numbers of the
  // file operations.
  if (fd <= STDERR_FILENO) return base_.Write(fd, buffer, count);
  // The number this call will get, since Change has not logged it yet.
  int k = static_cast<int>(log_.size()) + 1;
  // A torn write leaves the first half in the file before the crash. A single byte cannot be
  // halved, so it goes on to Change, which crashes with nothing written.
  if (k == crashAt_ && torn_ && count > 1) {
    base_.Write(fd, buffer, count / 2);
    ::_exit(kCrashExitCode);
  }
  if (int e = Change(ChangingCall::Write, true)) {
    // A failing write also leaves half its bytes behind, so callers must cope with a partly
    // written file after an error.
    if (count > 1) base_.Write(fd, buffer, count / 2);
    return -e;
  }
  return base_.Write(fd, buffer, count);
}

// Half of what a copy could really move: with 1000 bytes asked for and 300 left in the source,
// 150. Gives 0 at the end of the source, for a single byte and when the position or size cannot be
// read.
size_t CrashPlatform::HalfOfCopy(int fromFd, size_t count) {
  struct stat st;
  const int64_t at = base_.Seek(fromFd, 0, SEEK_CUR);
  if (at < 0 || base_.FileStat(fromFd, &st) != 0 || st.st_size <= at) return 0;
  return std::min<size_t>(count, static_cast<size_t>(st.st_size - at)) / 2;
}

int64_t CrashPlatform::CopyRange(int fromFd, int toFd, size_t count) {
  if (toFd <= STDERR_FILENO) return base_.CopyRange(fromFd, toFd, count);
  int k = static_cast<int>(log_.size()) + 1;
  if (k == crashAt_ && torn_) {
    // The half is copied only when there is one. The crash follows either way.
    if (size_t half = HalfOfCopy(fromFd, count); half > 0) base_.CopyRange(fromFd, toFd, half);
    ::_exit(kCrashExitCode);
  }
  if (int e = Change(ChangingCall::CopyRange, true)) {
    if (size_t half = HalfOfCopy(fromFd, count); half > 0) base_.CopyRange(fromFd, toFd, half);
    return -e;
  }
  return base_.CopyRange(fromFd, toFd, count);
}

int CrashPlatform::ChangeMode(int fd, mode_t mode) {
  if (int e = Change(ChangingCall::ChangeMode, false)) return -e;
  return base_.ChangeMode(fd, mode);
}

int CrashPlatform::Truncate(int fd, int64_t length) {
  if (int e = Change(ChangingCall::Truncate, false)) return -e;
  return base_.Truncate(fd, length);
}

int CrashPlatform::Rename(const std::string& from, const std::string& to) {
  if (int e = Change(ChangingCall::Rename, false)) return -e;
  return base_.Rename(from, to);
}

int CrashPlatform::Unlink(const std::string& path) {
  // Removing needs no space, so cleaning up still works on a full disk.
  if (int e = Change(ChangingCall::Unlink, false)) return -e;
  return base_.Unlink(path);
}

int CrashPlatform::MakeDir(const std::string& path, mode_t mode) {
  if (int e = Change(ChangingCall::MakeDir, true)) return -e;
  return base_.MakeDir(path, mode);
}

int CrashPlatform::RemoveDir(const std::string& path) {
  if (int e = Change(ChangingCall::RemoveDir, false)) return -e;
  return base_.RemoveDir(path);
}

int CrashPlatform::SetTimes(const std::string& path, const struct timespec times[2]) {
  if (int e = Change(ChangingCall::SetTimes, false)) return -e;
  return base_.SetTimes(path, times);
}

// Splits the points 1 to total into count adjoining shares, with index counted from 0, and picks
// every kSweepStride-th point of one. For 10 points in 3 shares the ranges are 1 to 3, 4 to 6 and
// 7 to 10. A share is empty when there are too few points; count must not be 0.
std::vector<int> SharePoints(int total, int index, int count) {
  std::vector<int> points;
  const int first = 1 + total * index / count;
  const int last = total * (index + 1) / count;
  for (int k = first; k <= last; k += kSweepStride) points.push_back(k);
  return points;
}

namespace {

void WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Gives up silently. The reader notices, because TakeString finds less data than announced.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void SendString(int fd, const std::string& s) {
  // The length goes first in the machine's own byte order, which suffices between a process and
  // its fork.
  uint64_t size = s.size();
  WriteAllTo(fd, std::string(reinterpret_cast<const char*>(&size), sizeof size));
  WriteAllTo(fd, s);
}

bool TakeString(const std::string& data, size_t* at, std::string* out) {
  uint64_t size = 0;
  // Subtracting from the size, instead of adding to *at, cannot overflow even with a huge
  // announced length. It relies on *at not exceeding the data.
  if (data.size() - *at < sizeof size) return false;
  std::memcpy(&size, data.data() + *at, sizeof size);
  *at += sizeof size;
  if (data.size() - *at < size) return false;
  *out = data.substr(*at, size);
  *at += size;
  return true;
}

}  // namespace

// Runs body in a forked child and returns its exit code, captured output and report. What the
// child changes in memory is lost to the caller, so results must come back through the pipe or the
// files.
ChildRun RunInChild(const std::function<int(std::string* report)>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string report;
    int code;
    std::string output;
    {
      // The capture ends with this block, after its text has been taken and before anything is
      // sent.
      CaptureOutput capture;
      code = body(&report);
      output = capture.Text();
    }
    // The parent takes the strings in this same order. A child that crashes inside body never gets
    // here, so its output and report arrive empty.
    SendString(pipeFds[1], output);
    SendString(pipeFds[1], report);
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  std::string data;
  char block[65536];
  ssize_t n;
  // Read to the end before waiting for the child: a child with more data than the pipe holds would
  // block in its write while the parent waited for it. The end comes only because the parent has
  // closed its own writing end.
  while ((n = ::read(pipeFds[0], block, sizeof block)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) data.append(block, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildRun run;
  // A child ended by a signal has no exit code and gets -1.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t at = 0;
  if (TakeString(data, &at, &run.Output)) TakeString(data, &at, &run.Report);
  return run;
}

// Runs with a fresh count in a child and crashes at change k. A run that makes fewer than k
// changes ends with its own code instead of kCrashExitCode, which is how a sweep can tell that it
// has passed the end.
ChildRun RunCrashingAt(int k, Platform& base, const std::function<int(Platform&)>& run, bool torn) {
  return RunInChild([&](std::string*) {
    CrashPlatform crash(base);
    crash.CrashAt(k, torn);
    return run(crash);
  });
}

ChildRun RunWithDiskFullFrom(int k, Platform& base, const std::function<int(Platform&)>& run) {
  return RunInChild([&](std::string*) {
    CrashPlatform disk(base);
    disk.DiskFullFrom(k);
    return run(disk);
  });
}

// Counts the changes a recovery makes by carrying one out in a child. The recovery really happens
// on disk, so the state must be rebuilt before it can be crashed.
int RecoveryChanges(Platform& base) {
  const ChildRun count = RunInChild([&](std::string* report) {
    CrashPlatform counter(base);
    std::string refusal;
    RecoverJournal(counter, &refusal);
    *report = std::to_string(counter.Changes());
    return 0;
  });
  // Throws if the child ended before sending its count.
  return std::stoi(count.Report);
}

std::vector<std::string> CrashEveryOperationOfARecovery(int k0, Platform& base, const std::function<void()>& rebuild,
                                                        const std::function<int(Platform&)>& run,
                                                        const std::function<std::string()>& compare) {
  std::vector<std::string> results;
  auto crashes = [&](int k, const std::string& what) {
    // kCrashExitCode proves that operation k was reached. Any other code is added to the results
    // as a failure.
    const int code = RunCrashingAt(k, base, run).ExitCode;
    if (code != kCrashExitCode) results.push_back(what + " ended with " + std::to_string(code) + ", not in a crash");
    return code == kCrashExitCode;
  };
  rebuild();
  // Leaves an interrupted run behind, from which the next step counts the recovery's changes.
  if (!crashes(k0, "the run to crash at operation " + std::to_string(k0))) return results;
  const int recoveryOps = RecoveryChanges(base);
  for (int r = 1; r <= recoveryOps; ++r) {
    rebuild();
    if (!crashes(k0, "the run to crash at operation " + std::to_string(k0))) return results;
    // Starts the same run again on the interrupted state. Its first changes are expected to be
    // those of the recovery, so r picks one of them.
    if (!crashes(r, "the run to crash at operation " + std::to_string(r) + " of the recovery")) return results;
    results.push_back(compare());
  }
  return results;
}

// Describes each entry below root by its relative path: links by target, directories by mode,
// files by mode and full contents. Times are left out, so trees that differ in nothing else
// compare equal.
std::map<std::string, std::string> SnapshotTree(const std::string& root, bool withUndo) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (!withUndo && rel == kUndoDirName) {
      // Skipping the entry alone would still walk its contents.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat describes a link itself and not its target. An entry that cannot be examined is left
    // out.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[rel] = std::string("dir ") + mode;
    } else {
      tree[rel] = std::string("file ") + mode + " " + ReadFileBytes(it->path().string());
    }
  }
  return tree;
}

// Names the first path, in sorted order, that is missing or differs, and looks for extra paths
// only when there is none. Equal trees give an empty string. The sizes shown may be the same, as
// when two files differ in content but not in length.
std::string FirstDifference(const std::map<std::string, std::string>& expected,
                            const std::map<std::string, std::string>& actual) {
  for (const auto& [path, what] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) return "missing " + path;
    if (it->second != what) return "differs " + path + " (" + std::to_string(what.size()) + " vs " +
                                   std::to_string(it->second.size()) + " bytes of description)";
  }
  for (const auto& [path, what] : actual) {
    if (expected.find(path) == expected.end()) return "extra " + path;
  }
  return {};
}

}  // namespace tarpon::testing
