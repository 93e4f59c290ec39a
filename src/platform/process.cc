/*
 * Wraps the C library's and the system's calls for environment, threads and process end, turning
 * their results into optionals, a Status or plain error numbers. The functions keep no state
 * between calls; a thread job lives on the stack of the caller that waits for it.
 */
#include "platform/process.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace keyloft {

namespace {

// Borrows both pointers from run_on_own_thread(), which joins the thread before its `job` goes out
// of scope.
struct ThreadJob {
  const char* name;
  const std::function<void()>* body;
};

void* run_thread_job(void* raw) {
  const auto* job = static_cast<const ThreadJob*>(raw);
  name_this_thread(job->name);
  (*job->body)();
  return nullptr;
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Status set_environment_default(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 0) != 0) {
    return AppError::message("the environment variable " + std::string(name) + " cannot be set");
  }
  return {};
}

std::optional<std::size_t> thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) != 0) continue;
    try {
      // Skips the 8 bytes of "Threads:"; stoul passes over the blanks before the number and throws
      // when there is none.
      return static_cast<std::size_t>(std::stoul(line.substr(8)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void name_this_thread(const char* name) {
  // Holds 15 bytes and the final NUL. The system refuses a longer name outright instead of cutting
  // it, so it is cut here.
  char kept[16] = {};
  std::string(name).copy(kept, sizeof kept - 1);
  (void)pthread_setname_np(pthread_self(), kept);
}

int run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
  ThreadJob job{name, &body};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, run_thread_job, &job);
  // Reached whether or not the thread was made, so the attributes are released on both paths.
  pthread_attr_destroy(&attributes);
  if (error != 0) return error;
  return pthread_join(thread, nullptr);
}

bool at_fork_in_child(void (*callback)()) {
  return pthread_atfork(nullptr, nullptr, callback) == 0;
}

long current_thread_id() {
  return static_cast<long>(::gettid());
}

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the loop goes on with the rest; an error or a
    // zero count ends it.
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void end_process_at_once(int code) {
  std::_Exit(code);
}

void abort_process() {
  std::abort();
}

}  // namespace keyloft
