// PBKDF2-HMAC-SHA-512 as the password upgrade runs it (1000 iterations, 32-byte salt, 64-byte
// key from a 64-byte password): derivations per second of every SHA-512 engine this machine
// runs, on one core and on all cores, against OpenSSL's PKCS5_PBKDF2_HMAC on one core.
// BM_Summary prints the ratios the engines are held to: one core at least 6 times OpenSSL with
// AVX-512 and 2.5 times with AVX2, all cores at least 0.8 x cores x one core.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "crypto/hash.h"

namespace {

using tarpon::Sha512Engine;

constexpr int kIterations = 1000;
constexpr int kKeyLength = 64;
// Derivations per call of a batch: a whole number of groups for every lane width.
constexpr size_t kBatch = 16;

struct Inputs {
  uint8_t Password[kBatch][64];
  uint8_t Salt[kBatch][32];
  tarpon::Pbkdf2Input Batch[kBatch];
  Inputs() {
    for (size_t k = 0; k < kBatch; ++k) {
      for (int i = 0; i < 64; ++i) Password[k][i] = static_cast<uint8_t>(i * 37 + 11 + k);
      for (int i = 0; i < 32; ++i) Salt[k][i] = static_cast<uint8_t>(i * 91 + 5 + k);
      Batch[k] = {Password[k], 64, Salt[k], 32};
    }
  }
};
const Inputs inputs;

// One call: kBatch derivations with the engine.
void Batch(Sha512Engine engine) {
  uint8_t keys[kBatch * kKeyLength];
  tarpon::DerivePbkdf2Sha512Batch(engine, inputs.Batch, kBatch, kIterations, keys, kKeyLength);
  benchmark::DoNotOptimize(keys);
}

// One call: kBatch derivations with OpenSSL.
void Reference() {
  uint8_t key[kKeyLength];
  for (size_t k = 0; k < kBatch; ++k) {
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(inputs.Password[k]), 64, inputs.Salt[k], 32,
                          kIterations, EVP_sha512(), kKeyLength, key) != 1) {
      std::abort();
    }
    benchmark::DoNotOptimize(key);
  }
}

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void BM_OpenSsl(benchmark::State& state) {
  for (auto _ : state) Reference();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_OpenSsl)->Unit(benchmark::kMillisecond);

// The single derivation of the general interface, on the scalar engine.
void BM_DeriveKeyPbkdf2(benchmark::State& state) {
  uint8_t key[kKeyLength];
  for (auto _ : state) {
    if (tarpon::DeriveKeyPbkdf2(&tarpon::Sha512Descriptor(), inputs.Password[0], 64, inputs.Salt[0],
                                32, kIterations, key, kKeyLength) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeriveKeyPbkdf2)->Unit(benchmark::kMicrosecond);

// Items are derivations: items_per_second is derivations per second over all threads.
void BM_Engine(benchmark::State& state) {
  const auto engine = static_cast<Sha512Engine>(state.range(0));
  if (!tarpon::Sha512EngineAvailable(engine)) {
    state.SkipWithError("the processor lacks this engine");
    return;
  }
  for (auto _ : state) Batch(engine);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.SetLabel(tarpon::Sha512EngineName(engine));
}

void EngineArguments(benchmark::internal::Benchmark* b) {
  for (Sha512Engine e : tarpon::kSha512Engines) b->Arg(static_cast<int>(e));
}
BENCHMARK(BM_Engine)->Apply(EngineArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine)->Apply(EngineArguments)->Unit(benchmark::kMillisecond)->Threads(Cores())->UseRealTime();

// Derivations per second of work run on `threads` threads for about `seconds`.
template <class Work>
double Rate(Work work, unsigned threads, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        work();
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(calls.load() * static_cast<int64_t>(kBatch)) / elapsed;
}

// The ratios of the targets. The engine and OpenSSL, and one core and all cores, alternate in
// short rounds, so that clock changes and other load on the machine hit both sides alike.
void BM_Summary(benchmark::State& state) {
  constexpr int kRounds = 5;
  constexpr double kSeconds = 0.3;
  for (auto _ : state) {
    std::printf("\n%u cores; %d rounds of %.1f s per figure\n", Cores(), kRounds, kSeconds);
    for (Sha512Engine e : tarpon::kSha512Engines) {
      if (!tarpon::Sha512EngineAvailable(e)) {
        std::printf("%-8s not run by this processor\n", tarpon::Sha512EngineName(e));
        continue;
      }
      double reference = 0, one = 0, all = 0;
      for (int round = 0; round < kRounds; ++round) {
        reference += Rate([] { Reference(); }, 1, kSeconds) / kRounds;
        one += Rate([e] { Batch(e); }, 1, kSeconds) / kRounds;
        all += Rate([e] { Batch(e); }, Cores(), kSeconds) / kRounds;
      }
      std::printf("%-8s one core %7.0f/s (%6.1f us) = %5.2f x OpenSSL (%6.1f us); all cores %8.0f/s = %.2f x cores x one core\n",
                  tarpon::Sha512EngineName(e), one, 1e6 / one, one / reference, 1e6 / reference, all,
                  all / (one * Cores()));
      state.counters[std::string(tarpon::Sha512EngineName(e)) + "/OpenSSL"] = one / reference;
    }
  }
}
BENCHMARK(BM_Summary)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
