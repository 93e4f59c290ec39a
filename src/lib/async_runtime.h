// The asynchronous runtime of the process: a pool of worker threads (the
// pool's default size) that start-up starts only when usage analytics is on,
// and that the main thread enters, so that current_async_runtime() answers
// it there. It lives until the process ends. Nothing of the program runs on
// it: usage events go out on the analytics client's own sender thread, and
// update checks and downloads on threads of the updater's.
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
