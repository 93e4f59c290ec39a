// The asynchronous runtime of the process (usage analytics, update
// downloads): a pool of worker threads with I/O and timers, started at
// start-up only when usage analytics is on, and entered by the main thread so
// that tasks started there run on it. It lives until the process ends.
#pragma once

#include <asio/thread_pool.hpp>
#include <memory>

namespace keyloft {

class AsyncRuntime {
 public:
  using Executor = asio::thread_pool::executor_type;

  // Starts the workers with the pool's default size. Throws std::system_error
  // when a worker thread cannot be started.
  static std::unique_ptr<AsyncRuntime> start();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  Executor executor() { return pool_.get_executor(); }

  // Makes this the runtime of the calling thread: current_async_runtime()
  // answers it there from now on. The runtime must outlive the thread's use.
  void enter();

 private:
  AsyncRuntime() = default;
  asio::thread_pool pool_;
};

// The runtime the calling thread entered, or null (always null while usage
// analytics is off).
AsyncRuntime* current_async_runtime();

}  // namespace keyloft
