/*
 * Maps errno values to the program's I/O result codes and prints a failure as the caller's line
 * followed, where an error number exists, by the system's reason.
 */
#include "files/io_status.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace tarpon {

// An errno without a case comes back unchanged, so callers can meet codes outside the kIo
// constants; only 0 yields kIoSuccess.
int32_t IoCodeFromErrno(int error) {
  switch (error) {
    case 0: return kIoSuccess;
    case ENOENT: return kIoFileNotFound;
    case ENAMETOOLONG: return kIoPathNotFound;
    case ENFILE:
    case EMFILE: return kIoTooManyOpenFiles;
    case EACCES:
    case EBUSY:
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
    case EROFS: return kIoAccessDenied;
    case EBADF: return kIoInvalidHandle;
    case EINTR:
    case EIO:
    case EAGAIN:
    case ENOSPC:
    case EPIPE: return kIoWriteError;
    case ENOMEM:
    case EFAULT: return kIoOutOfMemory;
    case EINVAL: return kIoInvalidArgument;
    default: return error;
  }
}

std::string IoStatus::ReasonLine(Platform& platform) const {
  if (ok() || error_ == 0) return "";
  std::string here;
  // With "/srv" as current directory, "data/x" prints as "/srv/data/x"; if RealPath fails, the
  // path stays relative.
  const std::string path =
      !path_.empty() && path_[0] != '/' && platform.RealPath(".", &here) == 0 ? here + "/" + path_ : path_;
  return "   " + path + ": " + std::strerror(error_);
}

void PrintFailure(Console& out, std::string_view line, const IoStatus& status) {
  out.PrintLine(line);
  if (std::string reason = status.ReasonLine(out.System()); !reason.empty()) out.PrintLine(reason);
}

}  // namespace tarpon
