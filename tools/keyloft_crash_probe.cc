// keyloft-crash-probe: a process that starts crash reporting as the program
// does and then stops abnormally, so that tests can check what reaches a
// collector. Tests start it as a fresh process (a fork of a threaded test
// process may inherit a held allocator lock).
//
//   keyloft-crash-probe [options] KIND TEXT
//
// KIND is how it stops, with TEXT as the exception's or the stop's text:
//   uncaught-on-thread    a std::runtime_error escapes a second thread
//   terminate-on-main     std::terminate on the main thread (TEXT unused)
//   fatal-stop-on-thread  fatal_stop on a second thread
//
// Options (the built-in settings, which SENTRY_* variables override):
//   --dsn D  --release R  --environment E
//   --shutdown-timeout-ms N   how long the stop waits for its report (2000)
//   --hold SECRET   keep SECRET in memory, as a command holds a passphrase
//                   or a revealed value, while the stop happens (repeatable)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "monitoring/crash_reporting.h"
#include "monitoring/fatal_stop.h"
#include "shared/secret_buffer.h"

namespace {

constexpr int kUsageExitCode = 2;
constexpr int kNotStoppedExitCode = 3;

int usage() {
  std::fputs(
      "usage: keyloft-crash-probe [--dsn D] [--release R] [--environment E] [--shutdown-timeout-ms N]\n"
      "                           [--hold SECRET]... KIND TEXT\n",
      stderr);
  return kUsageExitCode;
}

}  // namespace

int main(int argc, char** argv) {
  keyloft::CrashReportSettings settings{"", "keyloft-app@v2.0.1", "production"};
  std::vector<keyloft::SecretBuffer> held;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dsn" && has_value) {
      settings.dsn = argv[++i];
    } else if (arg == "--release" && has_value) {
      settings.release = argv[++i];
    } else if (arg == "--environment" && has_value) {
      settings.environment = argv[++i];
    } else if (arg == "--shutdown-timeout-ms" && has_value) {
      settings.shutdown_timeout = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--hold" && has_value) {
      held.emplace_back(std::string_view(argv[++i]));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  const std::string kind(positional[0]);
  const std::string text(positional[1]);

  keyloft::CrashReportGuard guard = keyloft::init_crash_reporting(settings);
  // A working copy outside the secret buffers, as a command's own locals would be.
  std::string working_copy;
  for (const keyloft::SecretBuffer& secret : held) working_copy += secret.view();

  if (kind == "uncaught-on-thread") {
    std::thread([&text] { throw std::runtime_error(text); }).join();
  } else if (kind == "terminate-on-main") {
    std::terminate();
  } else if (kind == "fatal-stop-on-thread") {
    std::thread([&text] { keyloft::fatal_stop(text); }).join();
  } else {
    return usage();
  }
  keyloft::wipe_string(working_copy);
  return kNotStoppedExitCode;
}
