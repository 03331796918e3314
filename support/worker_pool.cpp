/*
 * Runs jobs split into numbered parts on a few threads and on the thread that waits. Submit queues
 * a pointer to the job, and Work and Wait both take parts through RunOne, which holds the mutex
 * for the bookkeeping and releases it for the part itself. An idle worker polls queued_ for a
 * while before it sleeps on work_, and watch_ tells Submit whether such a worker can take a job
 * without a wake-up.
 */
#include "support/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace tarpon {

unsigned PoolWorkers(Platform& platform, unsigned requested) {
  const unsigned jobs = requested != 0 ? requested : platform.ProcessorCount();
  // A processor count of 0 becomes 1, and a request of 5000 becomes 1024.
  return std::clamp(jobs, 1u, kMostWorkers);
}

unsigned WindowWorkers(Platform& platform, unsigned requested) {
  return std::min(PoolWorkers(platform, requested), kMostWindowWorkers);
}

WorkerPool::WorkerPool(unsigned workers) : workers_(std::max(workers, 1u)) {}

void WorkerPool::StartThreads() {
  started_ = true;
  for (unsigned i = 1; i < workers_; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the waiting thread runs what they would have
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // Ends a watch under way at once, so the join does not wait for it to run out.
    queued_.fetch_add(1, std::memory_order_release);
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Submit(Job& job, size_t parts, std::function<void(size_t)> run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.run_ = std::move(run);
    job.parts_ = parts;
    job.taken_ = job.finished_ = 0;
    if (parts == 0) return;
    queue_.push_back(&job);
    queued_.fetch_add(1, std::memory_order_release);
    if (!started_) StartThreads();
    // One part for the watching worker: it comes for it without a wake-up.
    if (parts == 1 && watch_ != 0) {
      // The watcher is now promised: the next job finds 0 here and wakes a thread instead.
      watch_ = 0;
      return;
    }
  }
  if (threads_.empty()) return;
  if (parts > 1) {
    work_.notify_all();
  } else {
    work_.notify_one();
  }
}

void PoolParts::Start(size_t parts, std::function<void(size_t)> part) {
  // job_ is reused, so the parts of the start before must have finished.
  Wait();
  if (inline_) {
    for (size_t i = 0; i < parts; ++i) part(i);
    return;
  }
  pool_.Submit(job_, parts, std::move(part));
  started_ = true;
}

void PoolParts::Wait() {
  if (!started_) return;
  pool_.Wait(job_);
  started_ = false;
}

void WorkerPool::Wait(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (job.finished_ < job.parts_) {
    // With the queue empty, the missing parts are running on other threads; done_ serves every
    // job, hence the loop's new test.
    if (!RunOne(lock)) done_.wait(lock);
  }
}

bool WorkerPool::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  Job& job = *queue_.front();
  const size_t part = job.taken_++;
  // The job leaves the queue when its last part is taken, while parts may still be running.
  if (job.taken_ == job.parts_) queue_.pop_front();
  lock.unlock();
  job.run_(part);
  lock.lock();
  if (++job.finished_ == job.parts_) done_.notify_all();
  return true;
}

bool WorkerPool::WatchForWork(uint64_t seen) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWatchNanos);
  for (unsigned polls = 1;; ++polls) {
    if (queued_.load(std::memory_order_acquire) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (polls % 64 == 0 && std::chrono::steady_clock::now() >= end) return false;
  }
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (RunOne(lock)) continue;
    if (watch_ == 0) {
      // Out of parts: watch for the next job a while, then sleep. A job promised to this
      // watch is in the queue when it ends, unless another thread took it first.
      const uint64_t watch = watch_ = ++watches_;
      // Read before the mutex is released, so a job queued after that changes the count.
      const uint64_t seen = queued_.load(std::memory_order_relaxed);
      lock.unlock();
      const bool queued = WatchForWork(seen);
      lock.lock();
      // Submit may have cleared watch_ and another worker begun a newer watch, which must stay.
      if (watch_ == watch) watch_ = 0;
      if (queued) continue;
    }
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  }
}

}  // namespace tarpon
