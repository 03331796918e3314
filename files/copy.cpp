#include "files/copy.h"

#include <cerrno>
#include <vector>

namespace tarpon {
namespace {

// The most one CopyRange call is asked for: a file up to this size is copied by one call.
constexpr size_t kRangeBytes = size_t{1} << 30;
// The block of a copy through reads and writes.
constexpr size_t kBlockBytes = size_t{1} << 18;
// The read that looks for the end after CopyRange has stopped; it finds the end at once, or a
// file that CopyRange cannot see into.
constexpr size_t kProbeBytes = 4096;

}  // namespace

bool CopyRangeRefused(int64_t result) {
  return result == -EXDEV || result == -EINVAL || result == -ENOSYS || result == -EOPNOTSUPP || result == -EBADF;
}

CopyResult CopyToEnd(Platform& p, int in, int out) {
  CopyResult result;
  // CopyRange copies until it stops short of what was asked, at the end of the file or before
  // it; a read then tells which. Once it is refused, or stops where a read still finds bytes,
  // reads and writes copy the rest.
  bool ranges = true;
  std::vector<char> block;
  char probe[kProbeBytes];
  for (;;) {
    if (ranges) {
      const int64_t n = p.CopyRange(in, out, kRangeBytes);
      if (n > 0) result.Bytes += n;
      if (n == static_cast<int64_t>(kRangeBytes)) continue;
      if (n < 0 && !CopyRangeRefused(n)) {
        result.Error = static_cast<int>(n);
        return result;
      }
      if (n <= 0) ranges = false;
    }
    char* buffer = block.empty() ? probe : block.data();
    const int64_t n = p.Read(in, buffer, block.empty() ? sizeof probe : block.size());
    if (n < 0) {
      result.Error = static_cast<int>(n);
      result.ReadFailed = true;
      return result;
    }
    if (n == 0) return result;
    if (const int64_t w = p.Write(out, buffer, static_cast<size_t>(n)); w < 0) {
      result.Error = static_cast<int>(w);
      return result;
    }
    result.Bytes += n;
    if (!ranges && block.empty()) block.resize(kBlockBytes);
  }
}

}  // namespace tarpon
