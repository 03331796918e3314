// Test helper: a platform whose standard error may pose as a terminal, with a clock that moves
// only when told, and standard error's bytes collected instead of written.
#ifndef TARPON_TESTS_TESTING_TERMINAL_PLATFORM_H_
#define TARPON_TESTS_TESTING_TERMINAL_PLATFORM_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tarpon::testing {

// Standard error is a terminal (or not) whose text is kept. Each reading of the clock advances
// it by the step (0: it moves only through Advance). The test hands it to what it runs.
class TerminalPlatform : public ForwardingPlatform {
 public:
  TerminalPlatform(Platform& base, bool terminal, int64_t stepMs = 0);

  void Advance(int64_t ms) { now_ += ms; }
  const std::string& ErrorText() const { return error_; }
  void ClearErrorText() { error_.clear(); }
  int TerminalQueries() const { return queries_; }

  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t MonotonicMs() override;
  bool IsTerminal(int fd) override;

 private:
  bool terminal_;
  int64_t step_;
  int64_t now_ = 1000000;
  int queries_ = 0;
  std::string error_;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_TERMINAL_PLATFORM_H_
