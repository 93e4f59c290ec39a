// Whole-file reads as bytes or as UTF-8 text (by the rules of shared/utf8.h,
// which every reader of env files, ignore files and bundles shares).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/app_error.h"
#include "shared/utf8.h"

namespace keyloft {

// Reads what remains of the open file `fd` to its end; `size_hint` (such as
// the size from fstat) only sizes the first allocation. Does not close `fd`.
// Failures are `Io` errors with the system's text.
Result<std::string> read_all_from_fd(int fd, std::size_t size_hint);

// The whole content of the file at `path` (links followed). Only regular files
// are read: a folder fails with EISDIR's text and a pipe, socket or device
// with EINVAL's, without ever waiting on it. Failures are `Io` errors with the
// system's text and never carry the path.
Result<std::string> read_file_bytes(const std::string& path);

// As read_file_bytes, and then invalid_utf8_error() when the content is not UTF-8.
Result<std::string> read_file_utf8(const std::string& path);

}  // namespace keyloft
