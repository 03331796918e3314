// PBKDF2-HMAC-SHA-512 as the password upgrade runs it (1000 iterations, 32-byte salt, 64-byte
// key from a 64-byte password), ours against OpenSSL's PKCS5_PBKDF2_HMAC on the same inputs.
// The ratio of the two mean times is printed at the end and reported as a counter.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/hash.h"

namespace {

constexpr int kIterations = 1000;
constexpr int kKeyLength = 64;

struct Inputs {
  uint8_t Password[64];
  uint8_t Salt[32];
  Inputs() {
    for (int i = 0; i < 64; ++i) Password[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int i = 0; i < 32; ++i) Salt[i] = static_cast<uint8_t>(i * 91 + 5);
  }
};
const Inputs inputs;

void Ours(uint8_t* key) {
  const int16_t code =
      tarpon::DeriveKeyPbkdf2(&tarpon::Sha512Descriptor(), inputs.Password, 64, inputs.Salt, 32,
                              kIterations, key, kKeyLength);
  if (code != 0) std::abort();
}

void Reference(uint8_t* key) {
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(inputs.Password), 64, inputs.Salt, 32,
                        kIterations, EVP_sha512(), kKeyLength, key) != 1) {
    std::abort();
  }
}

// Seconds per derivation over a fixed number of runs, for the ratio.
double SecondsPerCall(void (*derive)(uint8_t*), int runs) {
  uint8_t key[kKeyLength];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    derive(key);
    benchmark::DoNotOptimize(key);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_DeriveKeyPbkdf2(benchmark::State& state) {
  uint8_t key[kKeyLength];
  for (auto _ : state) {
    Ours(key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKeyPbkdf2)->Unit(benchmark::kMicrosecond);

void BM_OpenSslPbkdf2(benchmark::State& state) {
  uint8_t key[kKeyLength];
  for (auto _ : state) {
    Reference(key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMicrosecond);

// Alternates the two implementations in rounds so that frequency changes hit both alike.
void BM_RatioOursToOpenSsl(benchmark::State& state) {
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += SecondsPerCall(&Ours, 50);
    reference += SecondsPerCall(&Reference, 50);
  }
  state.counters["ratio"] = ours / reference;
  std::printf("ratio ours/OpenSSL: %.3f\n", ours / reference);
}
BENCHMARK(BM_RatioOursToOpenSsl)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
