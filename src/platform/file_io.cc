#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/os_error.h"

namespace keyloft {

namespace {

// Examines the sequence that starts at `p` (at least one byte). Returns its
// length when it is one well-formed character; otherwise returns 0 and sets
// `invalid_length` to the length of its maximal ill-formed prefix (at least 1),
// which is what one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* p, std::size_t remaining, std::size_t& invalid_length) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong forms
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    invalid_length = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length; ++i) {
    if (i >= remaining) break;
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (p[i] < low || p[i] > high) break;
  }
  if (i == length) return length;
  invalid_length = i;
  return 0;
}

// Length of the leading run of ASCII bytes, eight at a time where possible.
std::size_t ascii_prefix(const unsigned char* p, std::size_t size) {
  std::size_t i = 0;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < size && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    i += ascii_prefix(p + i, size - i);
    if (i == size) break;
    std::size_t invalid_length = 0;
    const std::size_t length = utf8_sequence(p + i, size - i, invalid_length);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid_length = 0;
    const std::size_t length = utf8_sequence(p + i, bytes.size() - i, invalid_length);
    if (length > 0) {
      text.append(bytes.data() + i, length);
      i += length;
    } else {
      text.append(kReplacement);
      i += invalid_length;
    }
  }
  return text;
}

AppError invalid_utf8_error() {
  return AppError::io("stream did not contain valid UTF-8");
}

Status ensure_no_nul_in_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return io_error_from_errno(EINVAL);
  return {};
}

AppError file_too_large_error() { return AppError::message("file is too large to read; limit is 16 MB"); }

Result<std::string> read_all_from_fd(int fd, std::size_t size_hint) {
  if (size_hint > kMaxReadableFileBytes) return file_too_large_error();
  // One byte beyond the limit is what tells a file at the limit from a larger one.
  constexpr std::size_t kMostKept = kMaxReadableFileBytes + 1;
  std::string content;
  // One byte beyond the hint lets a file of exactly the expected size end
  // with a single read that reports end of file.
  content.resize(size_hint + 1);
  std::size_t used = 0;
  auto fail = [&](AppError error) -> Result<std::string> {
    ::explicit_bzero(content.data(), used);
    return error;
  };
  for (;;) {
    if (used == content.size()) {
      if (used >= kMostKept) return fail(file_too_large_error());
      content.resize(std::min(kMostKept, content.size() < 4096 ? std::size_t{8192} : content.size() * 2));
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
    ::explicit_bzero(content.data(), content.size());
    return invalid_utf8_error();
  }
  return content;
}

}  // namespace keyloft
