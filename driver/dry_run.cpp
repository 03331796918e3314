#include "driver/dry_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "preflight/preflight.h"
#include "journal/own_files.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "journal/undo_data.h"
#include "theme/installation_trees.h"

namespace tarpon {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOverlayMagic = 0x794c7630;  // an overlay takes no overlay as its upper layer
constexpr int64_t kMegabyte = 1'000'000;
constexpr const char* kUnchangedLine = "Nothing of the installation was changed: this was a dry run";

// What the child tells the parent through its pipe, one value a line: "refused" and the reason
// the system gave, "stopped" and the line of a refusal of the dry run's own, or "ran", the exit
// code, the data version the run left, the milliseconds the run took, the verifier's summary
// and its problems.
constexpr const char* kRefusedTag = "refused";
constexpr const char* kStoppedTag = "stopped";  // the dry run refused: the line it prints
constexpr const char* kRanTag = "ran";

std::string ErrorText(int negatedErrno) { return std::strerror(-negatedErrno); }

bool Inside(const std::string& path, const std::string& tree) {
  return path == tree || tree == "/" || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                                         path[tree.size()] == '/');
}

// The directory the upper layers go in, resolved: --scratch, else $TMPDIR, else /tmp.
std::string ScratchParent(const CommandLine& line) {
  if (!line.Scratch.empty()) return line.Scratch;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// True when a real run holds the installation's lock. The probe takes no lock a run would wait
// for: a shared lock, let go at once, and no lock file is made where there is none.
bool RealRunHoldsLock(Platform& platform) {
  Platform& p = platform;
  int fd = p.Open(kRunLockName, O_RDONLY | O_NOFOLLOW | O_NOATIME, 0);
  if (fd == -EPERM) fd = p.Open(kRunLockName, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  const int r = p.Lock(fd, LOCK_SH | LOCK_NB);
  if (r == 0) p.Lock(fd, LOCK_UN);
  p.Close(fd);
  return r == -EWOULDBLOCK;
}

// Removes a tree of the program's own below a scratch directory, whatever the modes the
// overlay left on its work directories. Errors are left to the next dry run's sweep.
void RemoveScratch(const std::string& path) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path.c_str(), 0700);
  fs::remove_all(path, error);
}

// The bytes on the disk of the files below path.
int64_t DiskBytes(const std::string& path) {
  int64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) bytes += static_cast<int64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

// Removes the scratch directories in parent of dry runs whose process has ended.
void SweepStaleScratch(Platform& platform, const std::string& parent) {
  std::vector<DirEntry> entries;
  if (platform.ListDir(parent, &entries) != 0) return;
  const std::string prefix = kScratchPrefix;
  for (const DirEntry& entry : entries) {
    if (!entry.IsDirectory || entry.Name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = entry.Name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    if (owner <= 0 || (::kill(owner, 0) != 0 && errno == ESRCH)) RemoveScratch(parent + "/" + entry.Name);
  }
}

std::string ScratchHead(const std::string& given) { return "Cannot keep the dry run's changes in " + given + ": "; }

// The refusal of a scratch directory, or "" when it will do: a directory on a file system an
// overlay accepts as its upper layer.
std::string ScratchRefusal(Platform& platform, const std::string& given, const std::string& resolved) {
  Platform& p = platform;
  struct stat st;
  if (int r = p.Stat(resolved, &st); r != 0) return ScratchHead(given) + ErrorText(r);
  if (!S_ISDIR(st.st_mode)) return ScratchHead(given) + "it is not a directory";
  int64_t type = 0;
  if (int r = p.FileSystemType(resolved, &type); r != 0) return ScratchHead(given) + ErrorText(r);
  if (type == kOverlayMagic) {
    return ScratchHead(given) + "it is on an overlay file system, which an overlay does not take as its upper layer";
  }
  return "";
}

// The same, once the trees are known: outside them, with the space the run needs.
std::string ScratchRefusalFor(Platform& platform, const std::string& given, const std::string& resolved, const std::string& root,
                              const std::vector<std::string>& trees, bool keepUndo) {
  for (const std::string& tree : trees) {
    if (Inside(resolved, tree)) return ScratchHead(given) + "it lies in " + tree + ", which the dry run lays its overlay on";
  }
  // The upper layers take what the run writes on every file system, and more: a file of the
  // tree that the run moves into its undo data is first copied up whole. The undo data's share
  // of the check's need is that copy.
  auto total = [&](bool withUndo) {
    int64_t bytes = 0;
    for (const SpaceNeed& need : PendingSpaceNeeds(platform, root, withUndo)) bytes += need.Needed;
    return bytes;
  };
  const int64_t written = total(keepUndo);
  const int64_t needed = keepUndo ? written + std::max<int64_t>(0, written - total(false)) : written;
  uint64_t free = 0;
  if (platform.FreeBytes(resolved, &free) == 0 && static_cast<int64_t>(free) < needed) {
    return ScratchHead(given) + "the run needs " + IntToText((needed + kMegabyte - 1) / kMegabyte) + " MB there, " +
           IntToText(static_cast<int64_t>(free) / kMegabyte) + " MB are free";
  }
  return "";
}

// The trees the run writes, as a run started by root walks them, or the line that refuses the
// dry run. A walk that refuses root's run refuses it before it writes; any other run would
// write where the walk did not look.
std::string OverlayTreesOf(Platform& platform, const std::string& root, std::vector<std::string>* trees) {
  const OwnerWalk walk = WalkInstallationTrees(platform, ".");
  std::vector<std::string> directories = {root};
  if (walk.Refused() && platform.EffectiveUser() != 0) {
    return "A dry run cannot tell which trees the run writes: " + walk.Refusal();
  }
  if (!walk.Refused()) directories.insert(directories.end(), walk.Directories().begin(), walk.Directories().end());
  *trees = OverlayTrees(directories);
  return "";
}

// Makes the upper and work directories of each tree's overlay. The top of an overlay shows
// the owner and mode of its upper layer: they become those of the tree.
std::string MakeLayers(Platform& platform, const std::string& given, const std::string& scratch, const std::vector<std::string>& trees) {
  Platform& p = platform;
  for (size_t i = 0; i < trees.size(); ++i) {
    const std::string layer = scratch + "/" + IntToText(static_cast<int64_t>(i));
    struct stat st;
    for (const std::string& dir : {layer, layer + "/upper", layer + "/work"}) {
      if (int r = p.MakeDir(dir, 0700); r != 0) return ScratchHead(given) + ErrorText(r);
    }
    if (int r = p.Stat(trees[i], &st); r != 0) return ScratchHead(given) + ErrorText(r);
    if (::chown((layer + "/upper").c_str(), st.st_uid, st.st_gid) != 0 && p.EffectiveUser() == 0) {
      return ScratchHead(given) + std::strerror(errno);
    }
    ::chmod((layer + "/upper").c_str(), st.st_mode & 07777);
  }
  return "";
}

// The child's pipe, written in one piece at its end.
void Tell(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The child: the namespace, the overlays, the run and the verifier. Never returns.
[[noreturn]] void RunChild(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out, int pipeFd,
                           const std::string& root, const std::string& given, const std::string& parent,
                           const std::string& scratch) {
  // It ends with its parent, whose end would otherwise leave it running unseen.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(1);
  Platform& p = platform;
  auto tell = [&](const char* tag, const std::string& text) {
    Tell(pipeFd, std::string(tag) + "\n" + text + "\n");
    ::_exit(1);
  };
  // Everything that reads the installation happens in the namespace, where reading changes no
  // access time.
  if (int r = p.PrivateMountNamespace(); r != 0) tell(kRefusedTag, ErrorText(r));
  std::vector<std::string> trees;
  if (std::string refusal = OverlayTreesOf(platform, root, &trees); !refusal.empty()) tell(kStoppedTag, refusal);
  if (std::string refusal = ScratchRefusalFor(platform, given, parent, root, trees, line.KeepUndo); !refusal.empty()) {
    tell(kStoppedTag, refusal);
  }
  if (std::string refusal = MakeLayers(platform, given, scratch, trees); !refusal.empty()) tell(kStoppedTag, refusal);
  for (size_t i = 0; i < trees.size(); ++i) {
    const std::string layer = scratch + "/" + IntToText(static_cast<int64_t>(i));
    if (int r = p.MountOverlay(trees[i], layer + "/upper", layer + "/work", trees[i]); r != 0) {
      tell(kRefusedTag, "an overlay on " + trees[i] + ": " + ErrorText(r));
    }
  }
  // The old current directory is the tree below the overlay: enter the overlay's.
  if (::chdir(root.c_str()) != 0) tell(kRefusedTag, "entering " + root + " in the overlay: " + std::strerror(errno));
  const int64_t started = p.MonotonicMs();
  const int code = RunInstallation(platform, chain, line, out);
  const int64_t ran = p.MonotonicMs() - started;
  CheckOptions options;
  options.FreeBytes = [](const std::string&) { return int64_t{-1}; };
  options.DerivationNanoseconds = [] { return int64_t{1}; };
  options.KeepUndo = line.KeepUndo;
  const CheckReport report = CheckInstallation(platform, options);
  std::string told = std::string(kRanTag) + "\n" + IntToText(code) + "\n" + report.DataVersion + "\n" + IntToText(ran) +
                     "\n" + report.Summary + "\n";
  for (const CheckProblem& problem : report.Problems) told += problem.Text + "\n";
  Tell(pipeFd, told);
  ::_exit(code);
}

// What the parent read from the child's pipe, waiting for its end. A stop signal the parent
// catches is passed on to the child once, which stops at its next safe point.
std::string AwaitChild(Platform& platform, pid_t child, int pipeFd, int* status) {
  std::string told;
  bool passedOn = false;
  char buffer[4096];
  for (;;) {
    if (!passedOn && platform.StopSignal() != 0) {
      ::kill(child, platform.StopSignal());
      passedOn = true;
    }
    struct pollfd wait{pipeFd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const ssize_t n = ::read(pipeFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    told.append(buffer, static_cast<size_t>(n));
  }
  while (::waitpid(child, status, 0) < 0 && errno == EINTR) {
  }
  return told;
}

std::string SecondsText(int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

int Refused(Console& out, const std::string& line) {
  out.PrintLine(line);
  out.RepeatLastLineAsError("tarpon-update");
  return 1;
}

}  // namespace

std::vector<std::string> OverlayTrees(const std::vector<std::string>& directories) {
  std::vector<std::string> sorted;
  for (const std::string& d : directories) sorted.push_back(NormalizePath(d));
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> trees;
  for (const std::string& d : sorted) {
    if (std::none_of(trees.begin(), trees.end(), [&](const std::string& t) { return Inside(d, t); })) trees.push_back(d);
  }
  return trees;
}

int RunDryRun(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out) {
  Platform& p = platform;
  std::string root;
  if (int r = p.RealPath(".", &root); r != 0) {
    return Refused(out, "Cannot find the path of the installation root (the current directory): " + ErrorText(r));
  }
  if (RealRunHoldsLock(platform)) return Refused(out, "Another run is working on this installation");
  const std::string given = ScratchParent(line);
  std::string parent;
  if (int r = p.RealPath(given, &parent); r != 0) return Refused(out, ScratchHead(given) + ErrorText(r));
  if (std::string refusal = ScratchRefusal(platform, given, parent); !refusal.empty()) return Refused(out, refusal);
  // Trees outside the root are known only in the child; the root is known now, before the
  // sweep would list a directory of it.
  if (Inside(parent, root)) {
    return Refused(out, ScratchHead(given) + "it lies in " + root + ", which the dry run lays its overlay on");
  }
  SweepStaleScratch(platform, parent);
  const std::string scratch = parent + "/" + kScratchPrefix + IntToText(static_cast<int64_t>(::getpid()));
  RemoveScratch(scratch);
  if (int r = p.MakeDir(scratch, 0700); r != 0) return Refused(out, ScratchHead(given) + ErrorText(r));

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    RemoveScratch(scratch);
    return Refused(out, std::string("Cannot start the dry run: ") + std::strerror(errno));
  }
  const int64_t started = p.MonotonicMs();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    RunChild(platform, chain, line, out, fds[1], root, given, parent, scratch);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    RemoveScratch(scratch);
    return Refused(out, std::string("Cannot start the dry run: ") + std::strerror(errno));
  }
  int status = 0;
  const std::vector<std::string> told = [&] {
    std::vector<std::string> lines;
    std::string text = AwaitChild(platform, child, fds[0], &status);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }();
  ::close(fds[0]);
  const int64_t elapsed = p.MonotonicMs() - started;
  const int64_t written = DiskBytes(scratch);
  RemoveScratch(scratch);

  if (told.size() >= 2 && told[0] == kStoppedTag) return Refused(out, told[1]);
  if (told.size() >= 2 && told[0] == kRefusedTag) {
    out.PrintLine("A dry run needs a private overlay of the installation, which this system refuses: " + told[1]);
    out.RepeatLastLineAsError("tarpon-update");
    out.PrintLine("Run it as root, or allow unprivileged user namespaces (sysctl user.max_user_namespaces,");
    out.PrintLine("kernel.unprivileged_userns_clone or kernel.apparmor_restrict_unprivileged_userns)");
    return 1;
  }
  out.PrintLine();
  if (told.size() < 5 || told[0] != kRanTag) {
    // Killed, or ended before it could report: the overlay went with it.
    const int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    out.PrintLine("Dry run: the run ended before it finished" +
                  std::string(WIFSIGNALED(status) ? ", by signal " + IntToText(WTERMSIG(status)) : "") + ", exit " +
                  IntToText(code) + ", after " + SecondsText(elapsed) + " s, writing " + MegabytesText(written));
    out.PrintLine(kUnchangedLine);
    return code == 0 ? 1 : code;
  }
  const int code = std::atoi(told[1].c_str());
  out.PrintLine("Dry run: the upgrade would end at data file version " + told[2] + ", exit " + told[1] + ", in " +
                SecondsText(std::atoll(told[3].c_str())) + " s, writing " + MegabytesText(written));
  out.PrintLine("Verified: " + told[4]);
  for (size_t i = 5; i < told.size(); ++i) {
    if (!told[i].empty()) out.PrintLine("  " + told[i]);
  }
  out.PrintLine(kUnchangedLine);
  return code;
}

}  // namespace tarpon
