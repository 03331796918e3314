// The undo of the last run, and the removal of its undo data (journal/undo_data.h).
#ifndef TARPON_DRIVER_UNDO_COMMAND_H_
#define TARPON_DRIVER_UNDO_COMMAND_H_

#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// tarpon-update --undo: checks that the undo data is complete (its steps one chain from the
// run's first version to the version stored, every journal sealed, every path inside the
// installation), that every path the last run changed is as the run left it and that nothing
// was added inside the directories the run made. If the board changed or added anything, it
// lists them and refuses unless force, in which case the board's versions are first moved into
// tarpon-update.kept/ (nothing of the board's is deleted). Then it undoes the run's steps in
// reverse order, each reported, and says which data file version the installation is back at.
// An undo stopped half-way is finished by the next. Returns the exit code after printing.
int UndoLastRun(Platform& platform, Console& out, bool force);

// tarpon-update --forget-undo: removes the undo data and says how much it freed. Returns the
// exit code after printing.
int ForgetUndo(Platform& platform, Console& out);

// True, after printing what to do, when an undo was stopped half-way: nothing else may run
// until it is finished.
bool UndoUnfinished(Platform& platform, Console& out);

}  // namespace tarpon

#endif  // TARPON_DRIVER_UNDO_COMMAND_H_
