#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

Result<std::string> read_all_from_fd(int fd, std::size_t size_hint) {
  std::string content;
  // One byte beyond the hint lets a file of exactly the expected size end
  // with a single read that reports end of file.
  content.resize(size_hint + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() < 4096 ? 8192 : content.size() * 2);
    const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      return io_error_from_errno(error);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  content.resize(used);
  return content;
}

Result<std::string> read_file_bytes(const std::string& path) {
  // Non-blocking so that opening a pipe never waits for a writer; the flag
  // does nothing for the regular files that are actually read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return io_error_from_errno(error);
  }
  struct stat info;
  int refusal = 0;
  if (::fstat(fd, &info) != 0) {
    refusal = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    refusal = EINVAL;
  }
  if (refusal != 0) {
    ::close(fd);
    return io_error_from_errno(refusal);
  }
  Result<std::string> content = read_all_from_fd(fd, static_cast<std::size_t>(info.st_size));
  ::close(fd);
  return content;
}

Result<std::string> read_file_utf8(const std::string& path) {
  KL_ASSIGN_OR_RETURN(std::string content, read_file_bytes(path));
  if (!is_valid_utf8(content)) {
    // The bytes may be secrets the caller never gets to see, let alone wipe.
    wipe_string(content);
    return invalid_utf8_error();
  }
  return content;
}

}  // namespace keyloft
