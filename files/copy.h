// Copying the bytes of one open file into another: the one way every copier of the program
// copies (the theme files, the moves across file systems, the journal's and the undo data's
// copies of saved files).
//
// The copy goes through the platform's CopyRange, which copies inside the kernel: the bytes
// never pass through the process, and a file system that can share blocks between files
// (reflinks) makes the copy without writing them; the copy is still a file of its own, whose
// blocks are copied when either file changes. Where the system refuses (another file system, an
// old kernel, a special file), reads and writes copy instead, from where CopyRange stopped.
#ifndef TARPON_FILES_COPY_H_
#define TARPON_FILES_COPY_H_

#include <cstdint>

#include "platform/platform.h"

namespace tarpon {

// What CopyToEnd did: the bytes it copied, and its result, 0 or -errno. A failure is a read of
// the source when ReadFailed is set, else a write of the target.
struct CopyResult {
  int64_t Bytes = 0;
  int Error = 0;
  bool ReadFailed = false;
};

// Copies the bytes of in from its position to its end into out at out's position; both
// positions end past the bytes copied. A file whose end the kernel cannot see (one that reports
// no size) is copied whole all the same: a copy ends only where a read finds the end. After a
// failure the positions are where the copy stopped, so that a second call goes on from there.
CopyResult CopyToEnd(Platform& p, int in, int out);

// True for the results with which CopyRange says that the system cannot copy the descriptors
// in the kernel (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF), having copied nothing.
bool CopyRangeRefused(int64_t result);

}  // namespace tarpon

#endif  // TARPON_FILES_COPY_H_
