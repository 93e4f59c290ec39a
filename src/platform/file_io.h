// Whole-file reads as bytes or as UTF-8 text (by the rules of shared/utf8.h,
// which every reader of env files, ignore files and bundles shares).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/app_error.h"
#include "shared/utf8.h"

namespace keyloft {

// Io "Invalid argument (os error 22)" for a path that holds a NUL: the
// system reads a path only up to its first NUL, so it would act on another
// path than the one given. Every path that reaches the system passes this.
Status ensure_no_nul_in_path(std::string_view path);

// The most any env file, ignore file or bundle file is read to: beyond it a
// file is not what this program keeps, and reading it whole could take all
// the memory there is.
inline constexpr std::size_t kMaxReadableFileBytes = 16 * 1024 * 1024;

// Message "file is too large to read; limit is 16 MB".
AppError file_too_large_error();

// Reads what remains of the open file `fd` to its end; `size_hint` (such as
// the size from fstat) only sizes the first allocation. Does not close `fd`.
// More than kMaxReadableFileBytes (announced by the hint or met while
// reading) is file_too_large_error(), with nothing kept. Other failures are
// `Io` errors with the system's text.
Result<std::string> read_all_from_fd(int fd, std::size_t size_hint);

// The whole content of the file at `path` (links followed). Only regular files
// are read: a folder fails with EISDIR's text and a pipe, socket or device
// with EINVAL's, without ever waiting on it; a file larger than
// kMaxReadableFileBytes is file_too_large_error(). Other failures are `Io`
// errors with the system's text and never carry the path.
Result<std::string> read_file_bytes(const std::string& path);

// As read_file_bytes, and then invalid_utf8_error() when the content is not UTF-8.
Result<std::string> read_file_utf8(const std::string& path);

}  // namespace keyloft
