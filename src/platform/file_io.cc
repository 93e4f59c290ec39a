#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "shared/secret_buffer.h"

namespace keyloft {

Status ensure_no_nul_in_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return io_error_from_errno(EINVAL);
  return {};
}

AppError file_too_large_error() {
  return AppError::message("file is too large to read; limit is 16 MB");
}

Result<std::string> read_all_from_fd(int fd, std::size_t size_hint) {
  if (size_hint > kMaxReadableFileBytes) return file_too_large_error();
  // One byte beyond the limit is what tells a file at the limit from a larger one.
  constexpr std::size_t kMostKept = kMaxReadableFileBytes + 1;
  std::string content;
  // A short file's text too is moved with the result, never copied.
  content.reserve(std::max(size_hint + 1, kOutOfLineStringBytes));
  // One byte beyond the hint lets a file of exactly the expected size end
  // with a single read that reports end of file.
  content.resize(size_hint + 1);
  std::size_t used = 0;
  auto fail = [&](AppError error) -> Result<std::string> {
    wipe_bytes(content.data(), used);
    return error;
  };
  for (;;) {
    if (used == content.size()) {
      if (used >= kMostKept) return fail(file_too_large_error());
      // A file that grew since its size was taken: the bytes read so far
      // are secrets that a plain resize would leave in the block it frees.
      const std::size_t grown =
          std::min(kMostKept, content.size() < 4096 ? std::size_t{8192} : content.size() * 2);
      reserve_wiped(content, grown);
      content.resize(grown);
    }
    const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kMaxReadableFileBytes) return fail(file_too_large_error());
  content.resize(used);
  return content;
}

Result<std::string> read_file_bytes(const std::string& path) {
  KL_TRY(ensure_no_nul_in_path(path));
  // Non-blocking so that opening a pipe never waits for a writer; the flag
  // does nothing for the regular files that are actually read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int error = errno;
    return io_error_from_errno(error);
  }
  struct stat info;
  int refusal = 0;
  if (::fstat(fd.get(), &info) != 0) {
    refusal = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    refusal = EINVAL;
  }
  if (refusal != 0) return io_error_from_errno(refusal);
  return read_all_from_fd(fd.get(), static_cast<std::size_t>(info.st_size));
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
