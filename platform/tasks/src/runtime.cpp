#include "ov_tasks/runtime.hpp"

#include <algorithm>
#include <stdexcept>

namespace ov_tasks {

namespace detail {

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task failed: ") + ex.what();
  } catch (...) {
    return "task failed with an unknown exception";
  }
}

}  // namespace detail

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : workers_wanted_(options.workers != 0 ? options.workers
                                           : std::max(2u, std::thread::hardware_concurrency())),
      max_blocking_(std::max(1u, options.max_blocking)) {
  worker_threads_.reserve(workers_wanted_);
  for (unsigned i = 0; i < workers_wanted_; ++i)
    worker_threads_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && worker_threads_.empty() && blocking_threads_.empty()) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  blocking_ready_.notify_all();
  // Blocking jobs may wait on async ones and the other way round, so both pools drain together.
  std::vector<std::jthread> workers, blockers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(worker_threads_);
  }
  for (auto& t : workers) t.join();
  {
    std::lock_guard lock(mutex_);
    blockers.swap(blocking_threads_);
  }
  for (auto& t : blockers) t.join();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_threads_.size();
}

bool Runtime::enqueue(Job job, Pool pool) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  if (pool == Pool::worker) {
    work_.push_back(std::move(job));
    lock.unlock();
    work_ready_.notify_one();
    return true;
  }
  blocking_.push_back(std::move(job));
  // A new thread only when no idle one can take the job and the bound allows it.
  if (blocking_idle_ < blocking_.size() && blocking_threads_.size() < max_blocking_) {
    try {
      blocking_threads_.emplace_back([this] { blocking_loop(); });
    } catch (const std::system_error&) {
      // No thread could be started: the job waits for a running one; with none running yet it
      // would wait for ever, so it is refused instead.
      if (blocking_threads_.empty()) {
        blocking_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  blocking_ready_.notify_one();
  return true;
}

void Runtime::worker_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;  // stopping and drained
      job = std::move(work_.front());
      work_.pop_front();
    }
    job();
  }
}

void Runtime::blocking_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ++blocking_idle_;
      blocking_ready_.wait(lock, [&] { return stopping_ || !blocking_.empty(); });
      --blocking_idle_;
      if (blocking_.empty()) return;
      job = std::move(blocking_.front());
      blocking_.pop_front();
    }
    job();
  }
}

}  // namespace ov_tasks
