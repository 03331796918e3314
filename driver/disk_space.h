// The disk space a run needs, looked at before its first step: a run that the disk cannot hold
// stops at its first full write, steps into the chain; refused at the start it changes nothing.
#ifndef TARPON_DRIVER_DISK_SPACE_H_
#define TARPON_DRIVER_DISK_SPACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "preflight/preflight.h"
#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// The refusal for needs (the run as it is asked for) on the first file system without the room
// it needs at its peak, or "" when every one has it (or its free space is unknown). withoutUndo
// holds the needs of the same run with --no-undo, offered when it fits; empty when the run keeps
// no undo data anyway.
//   "Not enough free space on FS for this run: it needs N MB at its peak, M MB are free.
//    Free N-M MB, or run with --no-undo (it needs K MB)"
// in megabytes of 1,000,000 bytes, needs rounded up and free space down.
std::string SpaceRefusal(const std::vector<SpaceNeed>& needs, const std::vector<SpaceNeed>& withoutUndo);

// Computes the needs of the pending steps of the installation in the current directory, as
// tarpon-check does, and prints the refusal when the space is not there. Returns 0, or 1 after
// printing.
int CheckFreeSpace(Platform& platform, Console& out, bool keepUndo);

}  // namespace tarpon

#endif  // TARPON_DRIVER_DISK_SPACE_H_
