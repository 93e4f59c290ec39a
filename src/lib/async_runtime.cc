/*
 * Records the entered runtime in a per-thread pointer, which stays null on a thread that never
 * called enter().
 */
#include "lib/async_runtime.h"

namespace keyloft {

namespace {
thread_local AsyncRuntime* t_entered_runtime = nullptr;
}  // namespace

std::unique_ptr<AsyncRuntime> AsyncRuntime::start() {
  return std::unique_ptr<AsyncRuntime>(new AsyncRuntime());
}

void AsyncRuntime::enter() {
  t_entered_runtime = this;
}

AsyncRuntime* current_async_runtime() {
  return t_entered_runtime;
}

}  // namespace keyloft
