#include "support/worker_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

struct Square {
  uint64_t In = 0, Out = 0;
  std::thread::id Thread;
};

// Items come back in the order they were submitted, each computed once, whatever the number of
// workers; with one worker, and for the small items, the calling thread computes them.
TEST(WorkerPoolTest, AWindowHandsItsItemsBackInOrderForAnyNumberOfWorkers) {
  for (unsigned workers : {1u, 2u, 7u}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.Workers(), workers);
    std::atomic<int> computed{0};
    OrderedWindow<Square> window(pool, 3, 8 * kPoolItemBytes, [&computed](Square& s) {
      s.Out = s.In * s.In;
      s.Thread = std::this_thread::get_id();
      ++computed;
    });
    std::vector<uint64_t> results;
    bool onCaller = true;  // every item that could go to the pool was computed here
    const auto takeOldest = [&] {
      const Square& s = window.Oldest();
      results.push_back(s.Out);
      if (s.In % 2 == 0) onCaller = onCaller && s.Thread == std::this_thread::get_id();
      EXPECT_TRUE(s.In % 2 == 0 || s.Thread == std::this_thread::get_id());
      window.Release();
    };
    for (uint64_t i = 0; i < 100; ++i) {
      while (window.Full()) takeOldest();
      window.Next().In = i;
      window.Submit(i % 2 == 0 ? kPoolItemBytes : kPoolItemBytes - 1);
    }
    while (!window.Empty()) takeOldest();
    ASSERT_EQ(results.size(), 100u);
    for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(results[i], i * i) << workers;
    EXPECT_EQ(computed, 100) << workers;
    if (workers == 1) {
      EXPECT_TRUE(onCaller);
    }
  }
}

TEST(WorkerPoolTest, AWindowIsFullAtItsSlotsOrOnceItsItemsHoldTheBudget) {
  WorkerPool pool(2);
  OrderedWindow<Square> window(pool, 3, 100, [](Square&) {});
  EXPECT_TRUE(window.Empty());
  window.Submit(500);  // one item may always start, whatever it holds
  EXPECT_TRUE(window.Full());
  (void)window.Oldest();
  window.Release();
  window.Submit(40);
  window.Submit(40);
  EXPECT_FALSE(window.Full());
  window.Submit(0);
  EXPECT_TRUE(window.Full());  // every slot taken
  EXPECT_TRUE(window.AnyUnderWay([](const Square& s) { return s.In == 0; }));
  (void)window.Oldest();
  window.Release();
  EXPECT_FALSE(window.Full());
}

size_t ThreadsOfThisProcess() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// A run over a small installation hands the pool nothing: it starts no thread for it, whose start
// and end would cost more than the whole conversion.
TEST(WorkerPoolTest, APoolStartsItsThreadsWithTheFirstItemHandedOver) {
  const size_t before = ThreadsOfThisProcess();
  WorkerPool pool(4);
  OrderedWindow<Square> window(pool, 3, 8 * kPoolItemBytes, [](Square& s) { s.Out = s.In + 1; });
  for (uint64_t i = 0; i < 10; ++i) {
    window.Next().In = i;
    window.Submit(kPoolItemBytes - 1);
    EXPECT_EQ(window.Oldest().Out, i + 1);
    window.Release();
  }
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  // Small parts handed to the pool in the background run at their start, in order, on this
  // thread.
  std::vector<size_t> order;
  PoolParts parts(pool, kPoolItemBytes - 1);
  parts.Start(3, [&order](size_t part) { order.push_back(part); });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
  parts.Wait();
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  window.Next().In = 10;
  window.Submit(kPoolItemBytes);
  EXPECT_EQ(window.Oldest().Out, 11u);
  window.Release();
  EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
}

TEST(WorkerPoolTest, EveryPartOfAJobRunsOnceBeforeItsWaitReturns) {
  WorkerPool pool(4);
  std::vector<std::atomic<int>> runs(1000);
  WorkerPool::Job job;
  pool.Submit(job, runs.size(), [&runs](size_t part) { ++runs[part]; });
  pool.Wait(job);
  for (const auto& r : runs) EXPECT_EQ(r, 1);
  WorkerPool::Job none;
  pool.Submit(none, 0, [](size_t) { FAIL(); });
  pool.Wait(none);
}

// A worker takes up a job handed over while it watches for work, and one handed over after it
// went to sleep, without the calling thread waiting for it: a job must never be left waiting
// for a worker that is not coming.
TEST(WorkerPoolTest, AJobHandedOverReachesAWorkerWhetherOneWatchesOrAllSleep) {
  using std::chrono::steady_clock;
  WorkerPool pool(3);
  const std::chrono::nanoseconds gaps[] = {std::chrono::nanoseconds(0), std::chrono::nanoseconds(kWatchNanos / 4),
                                           std::chrono::nanoseconds(kWatchNanos * 3)};
  for (const auto gap : gaps) {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(gap);
      std::atomic<bool> ran{false};
      WorkerPool::Job job;
      pool.Submit(job, 1, [&ran](size_t) { ran = true; });
      const auto end = steady_clock::now() + std::chrono::seconds(5);
      while (!ran && steady_clock::now() < end) std::this_thread::yield();
      EXPECT_TRUE(ran) << "gap " << gap.count() << " ns, job " << i;
      pool.Wait(job);
    }
  }
}

}  // namespace
}  // namespace tarpon
