/*
 * Keeps one failure in process-wide state from where it happens until it is printed; a nonzero
 * failedError marks it as present.
 */
#include "support/change_failure.h"

#include <cstring>

#include "platform/platform.h"

namespace tarpon {
namespace {

std::string failedPath;
int failedError = 0;

}  // namespace

void NoteChangeFailure(const std::string& path, int error) {
  if (error == 0 || failedError != 0) return;
  std::string here;
  // With /bbs as current directory, "users.new" becomes "/bbs/users.new"; if RealPath fails, the
  // path stays relative.
  failedPath = !path.empty() && path[0] != '/' && Sys().RealPath(".", &here) == 0 ? here + "/" + path : path;
  failedError = error;
}

void ForgetChangeFailure() {
  failedPath.clear();
  failedError = 0;
}

std::string TakeChangeFailureLine() {
  if (failedError == 0) return "";
  std::string line = "   " + failedPath + ": " + std::strerror(failedError);
  // Clears failedPath, so the line must be built first.
  ForgetChangeFailure();
  return line;
}

void PrintFailure(Console& out, std::string_view line) {
  out.PrintLine(line);
  if (std::string reason = TakeChangeFailureLine(); !reason.empty()) out.PrintLine(reason);
}

}  // namespace tarpon
