// A thread with a small stack, for the tests that work whose depth follows
// its input (walks of deep trees) does not grow the call stack with it.
#pragma once

#include <cstddef>
#include <functional>

namespace keyloft {

// The stack of the threads the tests run such work on: far less than the
// 8 MiB of the main thread.
inline constexpr std::size_t kSmallThreadStackBytes = 512 * 1024;

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it
// to end. False when the thread cannot be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace keyloft
