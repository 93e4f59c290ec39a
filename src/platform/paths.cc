/*
 * Resolves paths through the file system with realpath(), and joins them purely as text.
 */
#include "platform/paths.h"

#include <errno.h>
#include <stdlib.h>

#include <memory>

#include "platform/os_error.h"

namespace keyloft {

Result<std::string> resolve_path(const std::string& path) {
  // Given a null buffer, realpath() allocates the result with malloc, so it must go back through
  // free().
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int error = errno;
    return io_error_from_errno(error);
  }
  return std::string(resolved.get());
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace keyloft
