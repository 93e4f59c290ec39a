#include "platform/app_data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"

namespace keyloft {

namespace {

bool is_absolute_text(const char* value) {
  return value != nullptr && value[0] == '/';
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::filesystem::path> app_data_dir_for(const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (is_absolute_text(xdg_data_home)) return std::filesystem::path(xdg_data_home) / kAppIdentifier;
  if (!is_absolute_text(home)) return AppError::message("HOME is not set to an absolute path");
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> resolve_app_data_dir() {
  return app_data_dir_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Status create_private_dir_all(const std::filesystem::path& dir) {
  if (dir.empty() || is_folder(dir)) return {};
  std::filesystem::path parent = dir.parent_path();
  if (parent != dir) KL_TRY(create_private_dir_all(parent));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int error = errno;
  // Another process may have created it in between.
  if (error == EEXIST && is_folder(dir)) return {};
  return io_error_from_errno(error);
}

}  // namespace keyloft
