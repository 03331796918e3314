// tarpon-update --dry-run: the real run, on a private copy-on-write view of the installation.
//
// The program forks a child that moves into a mount namespace of its own (under a user
// namespace of its own when not run by root), makes every mount private and mounts an overlay
// on each tree the run writes: the root, the data directory, and every base, area or old theme
// directory outside them. The lower layer is the tree itself; every change lands in an upper
// layer below a scratch directory. The child runs the normal run there, at the installation's
// own paths, then verifies what it left, and ends, taking its namespace and mounts with it. The
// parent waits, removes the scratch directory and reports:
//
//   Dry run: the upgrade would end at data file version V, exit C, in T s, writing N MB
//   Verified: SUMMARY
//   Nothing of the installation was changed: this was a dry run
//
// Nothing of the installation is created, changed or removed: the run's lock, journal, trash
// and undo data live in the overlay. A real run that holds the lock refuses the dry run; a real
// run started during one is not blocked by it.
//
// The scratch directory is DIR/tarpon-dry-run.PID (DIR: --scratch, else $TMPDIR, else /tmp), so
// a dry run that was killed leaves at most that directory, and the next dry run removes every
// one whose process has ended.
#ifndef TARPON_DRIVER_DRY_RUN_H_
#define TARPON_DRIVER_DRY_RUN_H_

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/upgrade_chain.h"
#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// The prefix of a scratch directory's name; the owning process id follows it.
constexpr const char* kScratchPrefix = "tarpon-dry-run.";

// The trees to lay an overlay on, from the resolved directories a run writes: those that no
// other one of them holds, in order.
std::vector<std::string> OverlayTrees(const std::vector<std::string>& directories);

// Runs the dry run of the command line on the installation in the current directory (the
// banner printed). Returns the run's exit code, or 1 when the dry run could not start.
int RunDryRun(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out);

}  // namespace tarpon

#endif  // TARPON_DRIVER_DRY_RUN_H_
