// The password pass on a busy machine: users.dat of 50,000 users with plain-text passwords,
// upgraded by UpdateUserPasswords on one worker, then on one worker per core while 0, 2 and
// 4 other threads spin. Reports each rate against the linear one: one worker's rate times
// the workers' share of the cores (all of them when nothing else runs, cores x W / (W + B)
// when B spinning threads share them fairly). A benchmark to read, not a test.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_platform.h"
#include "convert/passwords.h"
#include "convert/user_layout.h"
#include "convert/users.h"
#include "crypto/salt_source.h"
#include "installation/installation.h"
#include "installation/run_context.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/record.h"

namespace tarpon {
namespace {

constexpr int kUsers = 50000;

class Installation112 {
 public:
  Installation112() {
    char pattern[] = "/tmp/password_pass_bench.XXXXXX";
    root_ = std::string(mkdtemp(pattern)) + "/";
    std::string users(static_cast<size_t>(kUsers) * kUserRecordSize, '\0');
    for (int i = 0; i < kUsers; ++i) {
      PutString(reinterpret_cast<uint8_t*>(users.data()) + static_cast<size_t>(i) * kUserRecordSize,
                user_112::LegacyPassword, "secret" + std::to_string(i));
    }
    users_ = users;
  }
  ~Installation112() { std::filesystem::remove_all(root_); }

  // Seconds of one pass with the given workers, from a fresh users.dat.
  double Pass(unsigned jobs) {
    std::ofstream(root_ + "users.dat", std::ios::binary).write(users_.data(), static_cast<std::streamsize>(users_.size()));
    std::string out, errors;
    Console console(BenchPlatform(), &out, &errors);
    SaltSource salts(BenchPlatform());
    Files files(BenchPlatform());
    const RunContext run(Installation(root_, root_), files, console, salts, jobs);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = UpdateUserPasswords(run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || out.find("Success") == std::string::npos) std::fprintf(stderr, "the pass failed: %s\n", out.c_str());
    std::filesystem::remove(root_ + "users.new");
    return seconds;
  }

 private:
  std::string root_, users_;
};

// Threads that spin while they live: the other work of a busy machine.
class Spinners {
 public:
  explicit Spinners(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
        benchmark::DoNotOptimize(x);
      });
    }
  }
  ~Spinners() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_BusyMachine(benchmark::State& state) {
  constexpr int kRounds = 3;
  const unsigned cores = BenchPlatform().ProcessorCount();
  Installation112 installation;
  for (auto _ : state) {
    double one = 1e9;
    for (int round = 0; round < kRounds; ++round) one = std::min(one, installation.Pass(1));
    std::printf("\n%u cores, %d users; one worker: %.3f s (best of %d)\n", cores, kUsers, one, kRounds);
    for (unsigned busy : {0u, 2u, 4u}) {
      std::vector<double> times;
      {
        Spinners spin(busy);
        for (int round = 0; round < kRounds; ++round) times.push_back(installation.Pass(cores));
      }
      std::sort(times.begin(), times.end());
      const double share = static_cast<double>(cores) * cores / (cores + busy);
      std::printf("%u workers, %u threads spinning: %.3f/%.3f/%.3f s, %.2f of linear (median)\n", cores, busy,
                  times.front(), times[times.size() / 2], times.back(), one / times[times.size() / 2] / share);
      state.counters["linear_share_busy" + std::to_string(busy)] = one / times[times.size() / 2] / share;
    }
  }
}
BENCHMARK(BM_BusyMachine)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tarpon

BENCHMARK_MAIN();
