// The checks a run makes before it reads or changes any data: whose rights it works with,
// that no other run works on the installation, and that tarpon.dat belongs to this directory.
#ifndef TARPON_DRIVER_START_UP_H_
#define TARPON_DRIVER_START_UP_H_

#include <string>

#include "installation/config_header.h"
#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// When root runs the program, walks what the run writes (theme/installation_trees.h) before
// anything is read: on an installation of one other account, becomes that account (its
// supplementary groups, the group of the root directory) and says so, once it has made sure
// that the account reaches every directory; on one that is root's alone, stays root; else
// refuses, naming the path to fix. A path that the board's own account wrote into a file or a
// link it left can then reach no more than that account could. Returns 0, or the exit code
// after printing why the run cannot go on.
int RunAsInstallationOwner(Platform& p, Console& out);

// The advisory lock of a run on the installation in the current directory, held from before
// recovery to the end of the run. The kernel releases it when the process ends, however it ends;
// the lock file is removed when the run ends normally.
class RunLock {
 public:
  explicit RunLock(Platform& platform) : platform_(platform) {}
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock. Returns 0, or the exit code after printing why not (another run holds it).
  int Acquire(Console& out);

 private:
  Platform& platform_;
  int fd_ = -1;
};

// Checks that the header's root and data paths are valid paths and that the root path names
// the current directory (an empty root path is the current directory, a relative one is taken
// from it). Returns 0, or the exit code after printing why the run cannot go on.
int CheckInstallationPaths(Platform& p, Console& out, const RecConfigHeader& header);

}  // namespace tarpon

#endif  // TARPON_DRIVER_START_UP_H_
