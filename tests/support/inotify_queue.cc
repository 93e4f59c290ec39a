/*
 * Reads the kernel's limit for queued inotify events and produces more file writes than that limit
 * allows.
 */
#include "support/inotify_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace keyloft {

long inotify_queue_limit() {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  // Stays 0 if the file cannot be opened, as the extraction then leaves it untouched.
  limit_file >> limit;
  return limit;
}

bool write_past_inotify_queue(const std::filesystem::path& folder, long limit) {
  const int a = ::open((folder / "one").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int b = ::open((folder / "two").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  bool written = a >= 0 && b >= 0;
  // The first failed write ends the loop.
  for (long i = 0; written && i < limit + 5000; ++i) {
    written = ::write(i % 2 == 0 ? a : b, "x", 1) == 1;
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return written;
}

}  // namespace keyloft
