// Worker threads for work that splits into independent parts, and an ordered window that runs a
// sequence of items through them.
//
// A pool runs the parts of the jobs handed to it on workers - 1 threads of its own and on the
// thread that waits for a job: with one worker everything runs on the calling thread, in order.
// Parts must not touch the platform seam or anything else shared that is not guarded: they
// compute in memory only.
//
// An OrderedWindow keeps a few items under way. The calling thread fills an item (reads what it
// needs through the seam), submits it, and takes the items back oldest first once they are
// computed, to write their results; so whatever number of workers computes them, every call
// of the seam comes from the calling thread in the same order, and the output does not depend
// on that number. The window holds at most its slots, and no further item starts while the items
// under way hold the byte budget or more (one item always may), so memory stays bounded however
// many items there are. An item smaller than kPoolItemBytes is computed at once on the calling
// thread: handing it over would cost more than its work.
#ifndef TARPON_SUPPORT_WORKER_POOL_H_
#define TARPON_SUPPORT_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tarpon {

// The most workers a --jobs value may ask for.
constexpr unsigned kMostWorkers = 1024;

// How long a worker out of parts watches for the next job before it sleeps: longer than the
// calling thread of a window takes to read and write an item.
constexpr int64_t kWatchNanos = 2'000'000;

// The workers worth giving an OrderedWindow: the calling thread's reads and writes take longer
// than the items' work, so a few threads keep up with it and more would only contend.
constexpr unsigned kMostWindowWorkers = 4;
// PoolWorkers, at most kMostWindowWorkers.
unsigned WindowWorkers(Platform& platform, unsigned requested);

// The bytes an item of an OrderedWindow holds at least for it to be computed on the pool.
constexpr size_t kPoolItemBytes = size_t{64} << 10;

// What the conversions that go base by base keep under way: at most kWindowSlots items, holding
// together at most kWindowBytes (one item whatever its size).
constexpr size_t kWindowSlots = 8;
constexpr size_t kWindowBytes = size_t{8} << 20;

// Frees a buffer that grew past an item's share of kWindowBytes: the slots keep their buffers
// from item to item, and so hold no more than the budget between them.
inline void TrimWindowBuffer(std::vector<uint8_t>& buffer) {
  if (buffer.capacity() > kWindowBytes / kWindowSlots) std::vector<uint8_t>().swap(buffer);
}

// The workers for a --jobs value (0: one per processor the process may run on), 1 to
// kMostWorkers.
unsigned PoolWorkers(Platform& platform, unsigned requested);

class WorkerPool {
 public:
  // What the pool runs: parts 0 .. parts - 1 of one piece of work, in any order, on any thread.
  class Job {
   public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

   private:
    friend class WorkerPool;
    std::function<void(size_t)> run_;
    // Guarded by the pool's mutex.
    size_t parts_ = 0, taken_ = 0, finished_ = 0;
  };

  // A pool of workers - 1 threads, started with the first job handed over (fewer when the
  // system refuses one: the waiting thread then runs what they would have). A pool that is given
  // no job, as when every item of a window is small, starts none.
  //
  // A worker that runs out of parts watches for the next job for up to kWatchNanos before it
  // sleeps, one worker at a time: a job handed over while one watches needs no wake-up, which
  // costs the handing thread more than a small item's work on some machines (a virtual
  // processor's wake-up goes through the host).
  explicit WorkerPool(unsigned workers);
  // Drops the parts not yet taken and joins every thread; the parts under way finish first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that run parts, the waiting one included: those asked for until the first job
  // starts them, those that started after.
  unsigned Workers() const { return started_ ? static_cast<unsigned>(threads_.size()) + 1 : workers_; }

  // Queues parts 0 .. parts - 1 of job, each run as run(part). The job must live until Wait
  // returns for it; a job with no parts is done at once.
  void Submit(Job& job, size_t parts, std::function<void(size_t)> run);
  // Returns once every part of the job has run, running queued parts (of any job) meanwhile.
  void Wait(Job& job);

 private:
  // Takes the next queued part and runs it with the mutex released; false when none is queued.
  bool RunOne(std::unique_lock<std::mutex>& lock);
  // Watches for a job queued after the one seen, with the mutex released, until one is or the
  // watch ends; true when one was.
  bool WatchForWork(uint64_t seen) const;
  void Work();
  // Starts the threads, with the mutex held.
  void StartThreads();

  const unsigned workers_;
  bool started_ = false;  // set by the first Submit, under the mutex
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  // Bumped under the mutex with every job queued, and at the stop: what a watching worker polls.
  std::atomic<uint64_t> queued_{0};
  // Guarded by the mutex: the watch under way that no job has been promised to yet (0: none),
  // and the last watch's number.
  uint64_t watch_ = 0, watches_ = 0;
  std::vector<std::thread> threads_;
};

// A pool's workers as the background of a seam call (Platform::StartWrites): each start is one
// job of the pool, which the wait waits for, running its parts meanwhile. Parts of fewer than
// kPoolItemBytes bytes each run at the start, in order, on the calling thread, as a window's
// small items do: handing them over would cost more than their work, and a pool given none
// starts no thread.
class PoolParts final : public BackgroundParts {
 public:
  PoolParts(WorkerPool& pool, size_t partBytes)
      : pool_(pool), inline_(partBytes < kPoolItemBytes || pool.Workers() == 1) {}
  ~PoolParts() override { Wait(); }
  PoolParts(const PoolParts&) = delete;
  PoolParts& operator=(const PoolParts&) = delete;
  void Start(size_t parts, std::function<void(size_t)> part) override;
  void Wait() override;

 private:
  WorkerPool& pool_;
  const bool inline_;
  WorkerPool::Job job_;
  bool started_ = false;
};

template <typename Item>
class OrderedWindow {
 public:
  // compute runs on the pool, once per submitted item. slots is at least 1.
  OrderedWindow(WorkerPool& pool, size_t slots, size_t budgetBytes, std::function<void(Item&)> compute)
      : pool_(pool), slots_(slots == 0 ? 1 : slots), budget_(budgetBytes), compute_(std::move(compute)) {}
  // Waits for every item still under way.
  ~OrderedWindow() {
    while (!Empty()) {
      (void)Oldest();
      Release();
    }
  }
  OrderedWindow(const OrderedWindow&) = delete;
  OrderedWindow& operator=(const OrderedWindow&) = delete;

  bool Empty() const { return count_ == 0; }
  // No item may start: every slot is taken, or the items under way hold the budget.
  bool Full() const { return count_ == slots_.size() || (count_ > 0 && bytes_ >= budget_); }

  // The free slot to fill next (when not Full()); it keeps what it held the last time.
  Item& Next() { return slots_[(first_ + count_) % slots_.size()].Value; }
  // Hands Next() to the pool; bytes: what it holds, counted against the budget until its release.
  void Submit(size_t bytes) {
    Slot& slot = slots_[(first_ + count_) % slots_.size()];
    slot.Bytes = bytes;
    bytes_ += bytes;
    ++count_;
    if (bytes < kPoolItemBytes || pool_.Workers() == 1) {
      compute_(slot.Value);
      pool_.Submit(slot.Work, 0, nullptr);
      return;
    }
    pool_.Submit(slot.Work, 1, [this, &slot](size_t) { compute_(slot.Value); });
  }
  // Waits until the oldest item under way is computed and returns it.
  Item& Oldest() { return At(0); }
  // The items under way.
  size_t Size() const { return count_; }
  // Waits until the item under way at index (0: the oldest) is computed and returns it.
  Item& At(size_t index) {
    Slot& slot = slots_[(first_ + index) % slots_.size()];
    pool_.Wait(slot.Work);
    return slot.Value;
  }
  // Frees the slot of the oldest item (after Oldest()).
  void Release() {
    bytes_ -= slots_[first_].Bytes;
    first_ = (first_ + 1) % slots_.size();
    --count_;
  }
  // True when pred holds for an item under way.
  template <typename Pred>
  bool AnyUnderWay(Pred pred) const {
    for (size_t i = 0; i < count_; ++i) {
      if (pred(slots_[(first_ + i) % slots_.size()].Value)) return true;
    }
    return false;
  }

 private:
  struct Slot {
    Item Value;
    WorkerPool::Job Work;
    size_t Bytes = 0;
  };
  WorkerPool& pool_;
  std::vector<Slot> slots_;
  const size_t budget_;
  std::function<void(Item&)> compute_;
  size_t first_ = 0, count_ = 0, bytes_ = 0;
};

}  // namespace tarpon

#endif  // TARPON_SUPPORT_WORKER_POOL_H_
