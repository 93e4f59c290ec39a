// Counts of what a test may leave running in its own process: threads and
// inotify instances, read from /proc/self, so a test can check that releasing
// something stops its threads and closes its descriptors; and a lower limit
// on descriptors, for a test that something holds only a few.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>

namespace keyloft {

struct ProcessResources {
  std::size_t threads = 0;
  std::size_t inotify_fds = 0;

  bool operator==(const ProcessResources&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProcessResources& resources) {
  return out << "{threads " << resources.threads << ", inotify fds " << resources.inotify_fds << "}";
}

// The entries of /proc/self/task, and of /proc/self/fd that point at
// anon_inode:inotify.
ProcessResources current_process_resources();

// Waits until current_process_resources() equals `expected` (a thread that
// was joined may stay listed for a moment), answering the last reading.
ProcessResources wait_for_process_resources(const ProcessResources& expected,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Lowers the process's limit on open descriptors (the soft one) to `limit`
// while it lives, so that opening more fails with EMFILE; restores it after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(unsigned long limit);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  unsigned long previous_ = 0;
  bool lowered_ = false;
};

}  // namespace keyloft
