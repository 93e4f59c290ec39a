#include "platform/unique_fd.h"

#include <errno.h>
#include <unistd.h>

namespace keyloft {

void UniqueFd::reset(int fd) {
  // A failed close still frees the descriptor on Linux; there is nothing to retry.
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

}  // namespace keyloft
