#include "platform/writer_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>

#include "platform/os_error.h"

namespace keyloft {

namespace {

// The two bytes of the file that are locked: the door, then the turn.
constexpr off_t kDoor = 0;
constexpr off_t kTurn = 1;

// How often a waiting writer looks again: soon at first, since most turns
// are short, then a thousand times a second, which costs next to nothing and
// keeps a writer that has waited long from looking less often than one that
// has just come (they race for the door).
constexpr std::chrono::microseconds kFirstPause{100};
constexpr std::chrono::microseconds kLongestPause{1000};

// Takes (F_WRLCK) or lets go (F_UNLCK) of one byte without waiting:
// true when done, false when another writer holds it.
Result<bool> set_lock(int fd, off_t byte, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return io_error_from_errno(errno);
  }
}

void pause_for(std::chrono::microseconds pause) {
  struct timespec wait = {};
  wait.tv_sec = static_cast<time_t>(pause.count() / 1000000);
  wait.tv_nsec = static_cast<long>(pause.count() % 1000000) * 1000;
  // An early wake-up only means an early look.
  (void)::nanosleep(&wait, nullptr);
}

// Takes one byte, looking again until `deadline`: false when it passed first.
Result<bool> take_by(int fd, off_t byte, std::chrono::steady_clock::time_point deadline) {
  std::chrono::microseconds pause = kFirstPause;
  for (;;) {
    KL_ASSIGN_OR_RETURN(const bool taken, set_lock(fd, byte, F_WRLCK));
    if (taken) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pause_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

Result<WriterQueue> WriterQueue::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return io_error_from_errno(EINVAL);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.valid()) return io_error_from_errno(errno);
  return WriterQueue(std::move(fd));
}

Result<bool> WriterQueue::enter(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  KL_ASSIGN_OR_RETURN(const bool at_door, take_by(fd_.get(), kDoor, deadline));
  if (!at_door) return false;
  Result<bool> turn = take_by(fd_.get(), kTurn, deadline);
  // The door is let go either way: the next writer may wait at it now.
  (void)set_lock(fd_.get(), kDoor, F_UNLCK);
  if (!turn.ok() || !*turn) return turn;
  holding_ = true;
  return true;
}

void WriterQueue::leave() {
  if (!holding_) return;
  holding_ = false;
  (void)set_lock(fd_.get(), kTurn, F_UNLCK);
}

}  // namespace keyloft
