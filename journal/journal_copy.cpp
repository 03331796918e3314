// The journal's view of CopyRange: a copy into a file it watches is a write to that file.
#include <cstdint>

#include "files/copy.h"
#include "journal/journal.h"

namespace tarpon {

int64_t Journal::CopyRange(int fromFd, int toFd, size_t count) {
  auto it = files_.find(toFd);
  if (it != files_.end() && !it->second.Prepared && it->second.Writable) {
    // The first change of the file in place saves it first, as the first write does.
    if (int r = PrepareFd(it->second); r != 0) return Fail(it->second.Path, r);
  }
  if (it != files_.end()) {
    if (int r = Settle(); r != 0) return Fail(it->second.Path, r);
  }
  const int64_t n = base_.CopyRange(fromFd, toFd, count);
  // A refusal changed nothing; anything else may have moved bytes, which the journal does not
  // see: the target is no longer one stream whose digest it knows, and the source, read past
  // its position, is no longer written as one stream either.
  const bool moved = n > 0 || (n < 0 && !CopyRangeRefused(n));
  if (auto from = files_.find(fromFd); moved && from != files_.end()) from->second.Streaming = false;
  if (it == files_.end()) return n;
  if (moved) it->second.Streaming = false;
  Watch(it->second.Path, n);
  return n;
}

}  // namespace tarpon
