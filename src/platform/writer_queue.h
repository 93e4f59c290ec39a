// WriterQueue: the turns that the writers of one database take, across
// threads and processes, through locks on a small file beside it.
//
// SQLite's own wait for its write lock sleeps and tries again, so a writer
// that takes the lock again as soon as it lets it go (a rescan in a loop)
// can keep another one out until that one gives up. Here a writer first
// takes the door, then waits for the turn with the door held, and lets the
// door go once it has the turn: only the one writer at the door ever waits
// for the turn, so a writer that has just finished finds the door taken and
// waits behind the one that came before it.
//
// The locks are open-file-description locks: each WriterQueue (each open of
// the file) is a writer of its own, two in one process included, and the
// system drops a writer's locks when its process ends, however it ends.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/unique_fd.h"
#include "shared/app_error.h"

namespace keyloft {

class WriterQueue {
 public:
  // Opens the lock file at `path`, creating it (owner only) when missing.
  // A link at `path` is refused. Failures are `Io` errors with the system's text.
  static Result<WriterQueue> open(const std::string& path);

  WriterQueue(WriterQueue&& other) noexcept
      : fd_(std::move(other.fd_)), holding_(std::exchange(other.holding_, false)) {}
  WriterQueue& operator=(WriterQueue&& other) noexcept {
    if (this != &other) {
      leave();
      fd_ = std::move(other.fd_);
      holding_ = std::exchange(other.holding_, false);
    }
    return *this;
  }
  WriterQueue(const WriterQueue&) = delete;
  WriterQueue& operator=(const WriterQueue&) = delete;
  ~WriterQueue() = default;

  // Waits at most `patience` for this writer's turn: true once it holds the
  // turn (until leave()), false when the time ran out first, holding nothing.
  // Must not be called again before leave().
  Result<bool> enter(std::chrono::milliseconds patience);
  // Hands the turn on. Does nothing when the turn is not held.
  void leave();

 private:
  explicit WriterQueue(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  bool holding_ = false;
};

}  // namespace keyloft
