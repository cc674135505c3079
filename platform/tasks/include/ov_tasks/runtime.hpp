#pragma once
// The asynchronous task runtime: a fixed pool of workers for short asynchronous work and a
// separate, growing pool for work that blocks (child processes, big renders, waits on files).
// Blocking work never occupies a worker, so a held blocking job cannot starve the short ones,
// and neither pool ever runs on the thread that owns the window (the caller's main thread).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov_tasks {

// A short lower-case fragment; callers embed it in their own sentences.
struct TaskError {
  std::string text;
};

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<T, TaskError>> result;

  void finish(std::expected<T, TaskError> r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
    }
    done.notify_all();
  }
};

std::string describe(std::exception_ptr e);

}  // namespace detail

// The handle of one spawned job. join() waits for it and answers its value, or the error that
// ended it (an exception the job threw, or a runtime that was shut down before it could start).
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}

  bool valid() const { return shared_ != nullptr; }

  bool is_finished() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->result.has_value();
  }

  // Waits for the job; may be called once (the value is moved out).
  std::expected<T, TaskError> join() {
    if (!shared_) return std::unexpected(TaskError{"task handle is empty"});
    auto shared = std::move(shared_);
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->result.has_value(); });
    auto r = std::move(*shared->result);
    lock.unlock();  // before `shared` (and with it the mutex) may go
    return r;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

class Runtime {
 public:
  struct Options {
    unsigned workers = 0;        // 0: one per hardware thread, at least 2
    unsigned max_blocking = 64;  // upper bound of the blocking pool; further jobs wait in line
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // finishes the jobs already queued, then joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Short asynchronous work on the worker pool.
  template <class F>
  auto spawn(F&& f) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    return submit(std::forward<F>(f), Pool::worker);
  }

  // Work that may block for long; runs on the blocking pool, which grows as needed.
  template <class F>
  auto spawn_blocking(F&& f) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    return submit(std::forward<F>(f), Pool::blocking);
  }

  // Stops taking jobs, runs what is queued and joins the threads. Idempotent.
  void shutdown();

  unsigned worker_count() const { return workers_wanted_; }
  // Threads the blocking pool has started so far (it never shrinks while the runtime lives).
  std::size_t blocking_threads() const;

 private:
  enum class Pool { worker, blocking };
  using Job = std::move_only_function<void()>;

  template <class F>
  auto submit(F&& f, Pool pool) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto shared = std::make_shared<detail::Shared<R>>();
    Job job = [shared, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          shared->finish({});
        } else {
          shared->finish(fn());
        }
      } catch (...) {
        shared->finish(std::unexpected(TaskError{detail::describe(std::current_exception())}));
      }
    };
    if (!enqueue(std::move(job), pool))
      shared->finish(std::unexpected(TaskError{"the task runtime is shut down"}));
    return Task<R>(std::move(shared));
  }

  bool enqueue(Job job, Pool pool);
  void worker_loop();
  void blocking_loop();

  unsigned workers_wanted_;
  unsigned max_blocking_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable blocking_ready_;
  std::deque<Job> work_;
  std::deque<Job> blocking_;
  std::size_t blocking_idle_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> worker_threads_;
  std::vector<std::jthread> blocking_threads_;
};

}  // namespace ov_tasks
