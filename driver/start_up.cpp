#include "driver/start_up.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "installation/installation_owner.h"
#include "support/console.h"
#include "journal/own_files.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "theme/installation_trees.h"

namespace tarpon {
namespace {

// The walk of the installation's trees, whose calls share the handle of each directory they
// resolve: thousands of base directories below a few parents cost a stat each, not an open, a
// stat and a close. The handles, opened with root's rights, are closed again before the run
// takes anyone else's.
OwnerWalk WalkHoldingHandles(Platform& p) {
  const DirectoryHandleScope handles(p);
  return WalkInstallationTrees(p, ".");
}

}  // namespace

int RunAsInstallationOwner(Platform& p, Console& out) {
  if (p.EffectiveUser() != 0) return 0;
  const OwnerWalk walk = WalkHoldingHandles(p);
  if (walk.Refused()) {
    out.PrintLine(walk.Refusal());
    return 1;
  }
  if (walk.Owner() == 0) return 0;
  const std::string name = walk.OwnerName();
  if (p.BecomeUser(walk.Owner(), walk.Group()) != 0) {
    out.PrintLine("Unable to run as the owner of the installation");
    return 1;
  }
  if (const std::string unreachable = UnreachableLine(p, name, walk.Directories()); !unreachable.empty()) {
    out.PrintLine(unreachable);
    return 1;
  }
  out.PrintLine(RunningAsLine(name));
  return 0;
}

RunLock::~RunLock() {
  if (fd_ < 0) return;
  // Removed while still held, so a run starting now either finds it held or makes a new one.
  platform_.Unlink(kRunLockName);
  platform_.Close(fd_);
}

int RunLock::Acquire(Console& out) {
  Platform& p = platform_;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = p.Open(kRunLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
      out.PrintLine(std::string("Unable to create ") + kRunLockName + " in this directory");
      return 1;
    }
    int r = p.Lock(fd, LOCK_EX | LOCK_NB);
    if (r == -EWOULDBLOCK) {
      p.Close(fd);
      out.PrintLine("Another run is working on this installation");
      return 1;
    }
    // A run that ended between our open and our lock removed the file we hold: take the new one.
    struct stat held, named;
    if (r == 0 && p.FileStat(fd, &held) == 0 && p.LinkStat(kRunLockName, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      return 0;
    }
    p.Close(fd);
  }
  out.PrintLine("Another run is working on this installation");
  return 1;
}

int CheckInstallationPaths(Platform& p, Console& out, const RecConfigHeader& header) {
  const std::string root = header.RootPath(), data = header.DataPath();
  if (root.find('\0') != std::string::npos || data.find('\0') != std::string::npos) {
    out.PrintLine("TARPON.DAT holds a root or data path that is not a valid path");
    return 1;
  }
  std::string here, there;
  if (p.RealPath(".", &here) != 0) return 0;
  const std::string named = root.empty() ? here : root[0] == '/' ? root : here + "/" + root;
  if (p.RealPath(named, &there) != 0 || NormalizePath(there) != NormalizePath(here)) {
    out.PrintLine("TARPON.DAT belongs to the installation at " + root + ": run this program there");
    return 1;
  }
  return 0;
}

}  // namespace tarpon
