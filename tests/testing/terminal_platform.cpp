/*
 * Keeps what is written to standard error, passes other descriptors on, and answers clock and
 * terminal queries from its own fields.
 */
#include "tests/testing/terminal_platform.h"

#include <unistd.h>

#include "tests/testing/fixtures.h"

namespace tarpon::testing {

TerminalPlatform::TerminalPlatform(Platform& base, bool terminal, int64_t stepMs)
    : ForwardingPlatform(base), terminal_(terminal), step_(stepMs) {}

int64_t TerminalPlatform::Write(int fd, const void* buffer, size_t count) {
  if (fd != STDERR_FILENO) return ForwardingPlatform::Write(fd, buffer, count);
  error_.append(static_cast<const char*>(buffer), count);
  return static_cast<int64_t>(count);
}

int64_t TerminalPlatform::MonotonicMs() {
  // The first reading gives the starting value; the step shows from the second on.
  const int64_t now = now_;
  now_ += step_;
  return now;
}

bool TerminalPlatform::IsTerminal(int fd) {
  ++queries_;
  return fd == STDERR_FILENO && terminal_;
}

}  // namespace tarpon::testing
