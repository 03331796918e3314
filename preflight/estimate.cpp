// The estimate of a run's duration: the keys the password upgrade derives, at the cost of one
// derivation timed here with the program's own code, and the bytes the run writes, at the
// speeds of a slow and of a fast disk.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "preflight/check_context.h"
#include "preflight/preflight.h"
#include "convert/passwords.h"
#include "convert/users.h"
#include "support/hash.h"

namespace tarpon {
namespace {

// Derivations are timed until this many ran or this long passed, whichever comes first; the
// fastest is the one least disturbed by the rest of the machine (and by the processor waking up).
constexpr int kTimedDerivations = 20;
constexpr int64_t kTimingBudgetNs = 30'000'000;
// A busy machine may take this many times as long per derivation.
constexpr int64_t kBusyFactor = 2;

int64_t TimeDerivations() {
  if (FindHashDescriptor(kSha512Id) == nullptr) InitHashRegistry();
  uint8_t block[password_block::kSize] = {};
  SaltSource salts;
  int64_t fastest = 0, spent = 0;
  for (int i = 0; i < kTimedDerivations && spent < kTimingBudgetNs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!SetPasswordBlock(password_block::kSchemeDerivedKey, "SAMPLE PASSWORD", block, kPasswordIterations, salts)) {
      return 0;
    }
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                           .count();
    fastest = i == 0 ? ns : std::min(fastest, ns);
    spent += ns;
  }
  return std::max<int64_t>(fastest, 1);
}

int64_t MillisecondsFor(int64_t bytes, int64_t bytesPerSecond) {
  return (bytes * 1000 + bytesPerSecond - 1) / bytesPerSecond;
}

}  // namespace

DurationEstimate EstimateDuration(const CheckOptions& options, int64_t legacyPasswords, int64_t bytesToWrite) {
  DurationEstimate estimate;
  estimate.LegacyPasswords = legacyPasswords;
  estimate.BytesToWrite = bytesToWrite;
  estimate.SlowWriteRate = kSlowDiskBytesPerSecond;
  estimate.FastWriteRate = kFastDiskBytesPerSecond;
  if (legacyPasswords > 0) {
    estimate.NanosecondsPerDerivation = options.DerivationNanoseconds ? options.DerivationNanoseconds()
                                                                      : TimeDerivations();
  }
  const int64_t deriving = legacyPasswords * estimate.NanosecondsPerDerivation / 1'000'000;
  estimate.LowMilliseconds = deriving + MillisecondsFor(bytesToWrite, estimate.FastWriteRate);
  estimate.HighMilliseconds = kBusyFactor * deriving + MillisecondsFor(bytesToWrite, estimate.SlowWriteRate);
  return estimate;
}

}  // namespace tarpon
