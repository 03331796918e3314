// Why a change to a file failed. The lines that report a failure ("UNABLE TO WRITE USERS.NEW")
// name the file the way the program always has; the line after them says why, in the system's
// words: "   /bbs/data/users.new: No space left on device".
//
// The file primitives (file_io.h), the barriers (barrier.h) and the journal note every failed
// write, sync, create, truncate or rename here; the first one noted is kept until it is taken.
#ifndef TARPON_SUPPORT_CHANGE_FAILURE_H_
#define TARPON_SUPPORT_CHANGE_FAILURE_H_

#include <string>
#include <string_view>

#include "support/console.h"

namespace tarpon {

// Notes that changing path failed with the error number error (positive). Kept only when no
// failure is noted yet; an error of 0 notes nothing.
void NoteChangeFailure(const std::string& path, int error);

// Forgets the failure noted, if any: the work that follows starts afresh.
void ForgetChangeFailure();

// "   PATH: REASON" for the failure noted, or "" when there is none; forgets it.
std::string TakeChangeFailureLine();

// Prints line, then the reason line of the failure noted when there is one.
void PrintFailure(Console& out, std::string_view line);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_CHANGE_FAILURE_H_
