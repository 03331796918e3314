// The password pass on a busy machine: users.dat of 50,000 users (TARPON_BENCH_USERS to change)
// with plain-text passwords, upgraded by UpdateUserPasswords on one worker, then on one worker
// per core while 0, 2, 4 and cores - 1 other processes spin at the same priority
// (TARPON_BENCH_LOAD=N for N only; TARPON_BENCH_SESSIONS=same or own for one kind;
// TARPON_BENCH_WORKERS=W for W workers). The other
// processes are forked children, so the scheduler shares the cores between them and the pass's
// threads one thread at a time: with B of them and W workers on C cores the pass is left
// min(W, C x W / (W + B)) cores. Each rate is reported against the linear one: one worker's
// rate (on an idle machine) times that share. It also reports the processor time the pass
// actually got, in cores, and its rate against one worker's times that: a pass whose workers
// wait on a preempted one gets less than its share. A benchmark to read, not a test.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_platform.h"
#include "convert/passwords.h"
#include "convert/user_layout.h"
#include "convert/users.h"
#include "crypto/hash.h"
#include "crypto/salt_source.h"
#include "installation/installation.h"
#include "installation/run_context.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/record.h"

namespace tarpon {
namespace {

int UsersToMake() {
  const char* text = std::getenv("TARPON_BENCH_USERS");
  const int users = text != nullptr ? std::atoi(text) : 0;
  return users > 0 ? users : 50000;
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct PassTime {
  double Seconds = 0;
  double Cores = 0;  // processor seconds of the process per second
};

class Installation112 {
 public:
  explicit Installation112(int users) : users_count_(users) {
    char pattern[] = "/tmp/password_pass_bench.XXXXXX";
    root_ = std::string(mkdtemp(pattern)) + "/";
    std::string file(static_cast<size_t>(users) * kUserRecordSize, '\0');
    for (int i = 0; i < users; ++i) {
      PutString(reinterpret_cast<uint8_t*>(file.data()) + static_cast<size_t>(i) * kUserRecordSize,
                user_112::LegacyPassword, "secret" + std::to_string(i));
    }
    users_ = file;
  }
  ~Installation112() { std::filesystem::remove_all(root_); }
  int Users() const { return users_count_; }

  // One pass with the given workers, from a fresh users.dat.
  PassTime Pass(unsigned jobs) {
    std::ofstream(root_ + "users.dat", std::ios::binary).write(users_.data(), static_cast<std::streamsize>(users_.size()));
    std::string out, errors;
    Console console(BenchPlatform(), &out, &errors);
    SaltSource salts(BenchPlatform());
    Files files(BenchPlatform());
    const RunContext run(Installation(root_, root_), files, console, salts, jobs);
    const double cpu = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = UpdateUserPasswords(run);
    PassTime t;
    t.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.Cores = (ProcessorSeconds() - cpu) / t.Seconds;
    if (!ok || out.find("Success") == std::string::npos) std::fprintf(stderr, "the pass failed: %s\n", out.c_str());
    std::filesystem::remove(root_ + "users.new");
    return t;
  }

 private:
  int users_count_;
  std::string root_, users_;
};

// The same derivations with nothing in order and nothing read or written: the workers take
// batches off one counter until none is left, and never wait. The processor time they get is
// the share of the cores left to a pass with that many workers, whatever else the machine
// runs meanwhile.
PassTime Unordered(unsigned workers, int users) {
  const Sha512Engine engine = CurrentSha512Engine();
  const size_t batch = PasswordBatch(engine);
  std::vector<uint8_t> digests(static_cast<size_t>(users) * 64, 7), salts(static_cast<size_t>(users) * 32, 9);
  std::vector<Pbkdf2Input> inputs(static_cast<size_t>(users));
  for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = {&digests[i * 64], 64, &salts[i * 32], 32};
  std::vector<uint8_t> keys(inputs.size() * kPasswordKeyLength);
  std::atomic<size_t> next{0};
  const double cpu = ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (;;) {
        const size_t first = next.fetch_add(batch);
        if (first >= inputs.size()) return;
        const size_t count = std::min(batch, inputs.size() - first);
        DerivePbkdf2Sha512Batch(engine, &inputs[first], count, kPasswordIterations, &keys[first * kPasswordKeyLength],
                                kPasswordKeyLength);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  PassTime t;
  t.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.Cores = (ProcessorSeconds() - cpu) / t.Seconds;
  return t;
}

// Child processes that spin while they live: the other work of a busy machine, in the
// benchmark's session or each in a session of its own (as work started from another terminal
// is, which a scheduler that groups by session gives a share of its own). They are killed
// when this goes, and die with the benchmark.
class SpinningProcesses {
 public:
  SpinningProcesses(unsigned count, bool ownSession) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (ownSession) setsid();
        volatile uint64_t x = 1;
        for (;;) x = x * 6364136223846793005u + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~SpinningProcesses() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  SpinningProcesses(const SpinningProcesses&) = delete;
  SpinningProcesses& operator=(const SpinningProcesses&) = delete;

 private:
  std::vector<pid_t> children_;
};

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.Seconds < b.Seconds; });
  return v[v.size() / 2];
}

void BM_BusyMachine(benchmark::State& state) {
  constexpr int kRounds = 3;
  const unsigned cores = BenchPlatform().ProcessorCount();
  const char* workersText = std::getenv("TARPON_BENCH_WORKERS");
  const unsigned workers = workersText != nullptr && std::atoi(workersText) > 0 ? static_cast<unsigned>(std::atoi(workersText)) : cores;
  Installation112 installation(UsersToMake());
  const double users = installation.Users();
  for (auto _ : state) {
    double one = 1e9;
    for (int round = 0; round < kRounds; ++round) one = std::min(one, installation.Pass(1).Seconds);
    const double oneRate = users / one;
    std::printf("\n%u cores, %d users; one worker: %.3f s, %.0f users/s (best of %d)\n", cores, installation.Users(),
                one, oneRate, kRounds);
    std::printf("%u workers\n", workers);
    std::printf("load: spinning processes (session); pass: median s, cores got; share: fair on an idle machine, "
                "got by unordered derivations; of linear: the pass, the unordered derivations\n");
    std::vector<unsigned> loads = {0, 2, 4};
    if (cores > 5) loads.push_back(cores - 1);
    if (const char* only = std::getenv("TARPON_BENCH_LOAD"); only != nullptr) loads = {static_cast<unsigned>(std::atoi(only))};
    const char* sessions = std::getenv("TARPON_BENCH_SESSIONS");  // "same", "own" or both
    for (bool ownSession : {false, true}) {
      if (sessions != nullptr && std::string(sessions) != (ownSession ? "own" : "same")) continue;
      for (unsigned busy : loads) {
        if (busy == 0 && ownSession) continue;
        std::vector<PassTime> passes, unordered;
        {
          SpinningProcesses spin(busy, ownSession);
          for (int round = 0; round < kRounds; ++round) {
            passes.push_back(installation.Pass(workers));
            unordered.push_back(Unordered(workers, installation.Users()));
          }
        }
        const PassTime pass = Median(passes), ideal = Median(unordered);
        const double fair = std::min<double>(workers, static_cast<double>(cores) * workers / (workers + busy));
        const double linear = users / pass.Seconds / (oneRate * ideal.Cores);
        std::printf("%2u (%s): pass %.3f s, %5.2f cores; share %5.2f, %5.2f; of linear %.2f, %.2f\n", busy,
                    ownSession ? "own" : "same", pass.Seconds, pass.Cores, fair, ideal.Cores, linear,
                    users / ideal.Seconds / (oneRate * ideal.Cores));
        state.counters[std::string(ownSession ? "own" : "same") + std::to_string(busy)] = linear;
      }
    }
  }
}
BENCHMARK(BM_BusyMachine)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tarpon

BENCHMARK_MAIN();
