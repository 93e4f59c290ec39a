// Holds threads that a component starts for itself, and that a test cannot
// reach through it, where they are until the test lets them go: each is sent
// a signal whose handler waits in a blocking read. A reader held so falls
// behind as on a busy machine, so that, for one, the kernel's queue of file
// events overflows behind the folder watcher's reader. A thread is held only
// once it sleeps, so it waits in a blocking call and holds none of the locks
// (its own or the allocator's) that the test may take meanwhile; the handler
// itself calls nothing but read(2). One holding at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <set>

namespace keyloft {

class HeldThreads {
 public:
  // The threads of this process now.
  static std::set<pid_t> current_threads();

  // Holds every thread of this process that is not in `spared`, waiting at
  // most `timeout` for each to sleep and then to enter the handler.
  HeldThreads(const std::set<pid_t>& spared, std::chrono::milliseconds timeout);
  // Lets the threads go, waits for them to leave the handler and puts the
  // signal's previous handling back.
  ~HeldThreads();
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  // How many threads are held.
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
  int release_fds_[2] = {-1, -1};
  bool installed_ = false;
};

}  // namespace keyloft
