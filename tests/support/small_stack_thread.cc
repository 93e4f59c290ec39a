/*
 * Starts one POSIX thread with the requested stack size and joins it before returning, so the
 * callable can be passed by address without a copy.
 */
#include "support/small_stack_thread.h"

#include <pthread.h>

namespace keyloft {

namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // A size the system refuses, such as one below PTHREAD_STACK_MIN, means no thread is created.
  const bool started =
      ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      ::pthread_create(&thread, &attributes, run_body, const_cast<std::function<void()>*>(&body)) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

}  // namespace keyloft
