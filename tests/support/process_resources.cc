/*
 * Counts threads and inotify descriptors by listing /proc/self, polls those counts until they
 * match or time runs out, and changes the soft descriptor limit for a scope.
 */
#include "support/process_resources.h"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace keyloft {

namespace fs = std::filesystem;

ProcessResources current_process_resources() {
  ProcessResources counted;
  std::error_code error;
  // With an error code passed, a folder that cannot be opened gives an empty loop and a count of 0
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    (void)entry;
    ++counted.threads;
  }
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    // A descriptor may be closed between the listing and the reading of its link; it is then left
    // uncounted.
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(entry.path(), unreadable);
    if (!unreadable && target == "anon_inode:inotify") ++counted.inotify_fds;
  }
  return counted;
}

ProcessResources wait_for_process_resources(const ProcessResources& expected,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResources now = current_process_resources();
  while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = current_process_resources();
  }
  return now;
}

DescriptorLimit::DescriptorLimit(unsigned long limit) {
  rlimit current;
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
  previous_ = current.rlim_cur;
  current.rlim_cur = limit;
  lowered_ = ::setrlimit(RLIMIT_NOFILE, &current) == 0;
}

DescriptorLimit::~DescriptorLimit() {
  rlimit current;
  // Only a limit that was really changed is put back; reading it again keeps the hard limit as it
  // now stands.
  if (!lowered_ || ::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
  current.rlim_cur = previous_;
  ::setrlimit(RLIMIT_NOFILE, &current);
}

}  // namespace keyloft
