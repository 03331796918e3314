// The estimate of a run's duration: the keys the password upgrade derives, at the cost of one
// key timed here with the program's own code on the engine the run uses, shared among the
// workers the run would start; the bytes the run writes, at the speeds of a slow and of a fast
// disk; and the syncs it makes, at the cost of one on either.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "convert/passwords.h"
#include "convert/users.h"
#include "preflight/check_context.h"
#include "preflight/preflight.h"
#include "crypto/hash.h"
#include "platform/platform.h"

namespace tarpon {
namespace {

// Batches are timed until this many ran or this long passed, whichever comes first; the
// fastest is the one least disturbed by the rest of the machine (and by the processor waking up).
constexpr int kTimedBatches = 10;
constexpr int64_t kTimingBudgetNs = 30'000'000;
// A busy machine may take this many times as long per derivation.
constexpr int64_t kBusyFactor = 2;

// Nanoseconds one key takes on one thread when the engine derives a whole batch, as the
// run's workers do.
int64_t TimeDerivations(Sha512Engine engine) {
  const size_t batch = PasswordBatch(engine);
  std::vector<uint8_t> password(kSha512DigestLength, 0x5a), salt(kPasswordSaltLength, 0xa5);
  std::vector<Pbkdf2Input> inputs(batch, {password.data(), password.size(), salt.data(), salt.size()});
  std::vector<uint8_t> keys(batch * kPasswordKeyLength);
  int64_t fastest = 0, spent = 0;
  for (int i = 0; i < kTimedBatches && spent < kTimingBudgetNs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    DerivePbkdf2Sha512Batch(engine, inputs.data(), batch, kPasswordIterations, keys.data(), kPasswordKeyLength);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                           .count();
    fastest = i == 0 ? ns : std::min(fastest, ns);
    spent += ns;
  }
  return std::max<int64_t>(fastest / static_cast<int64_t>(batch), 1);
}

// The threads that derive at once: the run's workers, but no more than the processors that can
// run them or the batches there are to share.
unsigned DerivingWorkers(Platform& platform, unsigned jobs, int64_t keys, size_t batch) {
  const int64_t batches = (keys + static_cast<int64_t>(batch) - 1) / static_cast<int64_t>(batch);
  const unsigned processors = std::max(1u, platform.ProcessorCount());
  return static_cast<unsigned>(
      std::max<int64_t>(1, std::min<int64_t>({PasswordWorkers(platform, jobs), processors, batches})));
}

int64_t MillisecondsFor(int64_t bytes, int64_t bytesPerSecond) {
  return (bytes * 1000 + bytesPerSecond - 1) / bytesPerSecond;
}

}  // namespace

DurationEstimate EstimateDuration(Platform& platform, const CheckOptions& options, int64_t legacyPasswords, int64_t bytesToWrite,
                                  int64_t syncs) {
  DurationEstimate estimate;
  estimate.LegacyPasswords = legacyPasswords;
  estimate.BytesToWrite = bytesToWrite;
  estimate.SlowWriteRate = kSlowDiskBytesPerSecond;
  estimate.FastWriteRate = kFastDiskBytesPerSecond;
  estimate.Syncs = syncs;
  estimate.FastSyncMicroseconds = kFastSyncMicroseconds;
  estimate.SlowSyncMicroseconds = kSlowSyncMicroseconds;
  const Sha512Engine engine = CurrentSha512Engine();
  if (legacyPasswords > 0) {
    estimate.Engine = Sha512EngineName(engine);
    estimate.Workers = DerivingWorkers(platform, options.Jobs, legacyPasswords, PasswordBatch(engine));
    estimate.NanosecondsPerDerivation =
        options.DerivationNanoseconds ? options.DerivationNanoseconds() : TimeDerivations(engine);
  }
  const int64_t deriving =
      estimate.Workers == 0 ? 0 : legacyPasswords * estimate.NanosecondsPerDerivation / estimate.Workers / 1'000'000;
  estimate.LowMilliseconds = deriving + MillisecondsFor(bytesToWrite, estimate.FastWriteRate) +
                             syncs * estimate.FastSyncMicroseconds / 1000;
  estimate.HighMilliseconds = kBusyFactor * deriving + MillisecondsFor(bytesToWrite, estimate.SlowWriteRate) +
                              syncs * estimate.SlowSyncMicroseconds / 1000;
  return estimate;
}

}  // namespace tarpon
