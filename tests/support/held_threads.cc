#include "support/held_threads.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace keyloft {

namespace {

namespace fs = std::filesystem;

constexpr int kHoldSignal = SIGUSR1;

// Read by the handler, which may touch nothing but lock-free atomics.
std::atomic<int> release_fd{-1};
std::atomic<int> entered{0};
std::atomic<int> left{0};
struct sigaction previous_action {};

extern "C" void hold_in_handler(int) {
  const int saved_errno = errno;
  entered.fetch_add(1);
  char byte = 0;
  while (::read(release_fd.load(), &byte, 1) < 0 && errno == EINTR) {
  }
  left.fetch_add(1);
  errno = saved_errno;
}

// Whether the thread `tid` sleeps in a call that waits: the state letter of
// its stat line, which follows the name in parentheses (the name may hold
// any character, so the last one counts).
bool sleeps(pid_t tid) {
  std::ifstream stat_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return false;
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] == 'S';
}

template <class Condition>
bool wait_until(std::chrono::steady_clock::time_point deadline, Condition condition) {
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

std::set<pid_t> HeldThreads::current_threads() {
  std::set<pid_t> threads;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return threads;
}

HeldThreads::HeldThreads(const std::set<pid_t>& spared, std::chrono::milliseconds timeout) {
  if (::pipe2(release_fds_, O_CLOEXEC) != 0) return;
  release_fd.store(release_fds_[0]);
  entered.store(0);
  left.store(0);
  struct sigaction action {};
  action.sa_handler = hold_in_handler;
  sigemptyset(&action.sa_mask);
  if (::sigaction(kHoldSignal, &action, &previous_action) != 0) return;
  installed_ = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (const pid_t tid : current_threads()) {
    if (tid == self || spared.contains(tid)) continue;
    if (!wait_until(deadline, [&] { return sleeps(tid); })) continue;
    if (::syscall(SYS_tgkill, ::getpid(), tid, kHoldSignal) != 0) continue;
    const int held_before = static_cast<int>(count_);
    if (wait_until(deadline, [&] { return entered.load() > held_before; })) ++count_;
  }
}

HeldThreads::~HeldThreads() {
  // Closing the writing end ends every handler's read at once, a late one's too.
  if (release_fds_[1] >= 0) ::close(release_fds_[1]);
  if (installed_) {
    wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10),
               [] { return left.load() >= entered.load(); });
    ::sigaction(kHoldSignal, &previous_action, nullptr);
  }
  if (release_fds_[0] >= 0) ::close(release_fds_[0]);
  release_fd.store(-1);
}

}  // namespace keyloft
