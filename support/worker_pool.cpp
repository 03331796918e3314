#include "support/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace tarpon {

unsigned PoolWorkers(Platform& platform, unsigned requested) {
  const unsigned jobs = requested != 0 ? requested : platform.ProcessorCount();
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
    if (!started_) StartThreads();
  }
  if (threads_.empty()) return;
  if (parts > 1) {
    work_.notify_all();
  } else {
    work_.notify_one();
  }
}

void WorkerPool::Wait(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (job.finished_ < job.parts_) {
    if (!RunOne(lock)) done_.wait(lock);
  }
}

bool WorkerPool::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  Job& job = *queue_.front();
  const size_t part = job.taken_++;
  if (job.taken_ == job.parts_) queue_.pop_front();
  lock.unlock();
  job.run_(part);
  lock.lock();
  if (++job.finished_ == job.parts_) done_.notify_all();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    RunOne(lock);
  }
}

}  // namespace tarpon
