#include "platform/made_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_status.h"
#include "platform/os_error.h"

namespace keyloft {

namespace {

// `path` without its last component ("/" for a folder of the root, the path
// itself when there is none).
std::string folder_above(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::vector<std::string>> make_missing_folders(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Deepest first, up to the first folder that exists.
  std::vector<std::string> missing;
  for (;;) {
    const FileStatus status = file_status(path);
    if (status.found()) {
      if (!status.is_folder()) return io_error_from_errno(ENOTDIR);
      break;
    }
    // A file on the way reads as ENOTDIR below it, and is met further up.
    if (status.error != ENOENT && status.error != ENOTDIR) return io_error_from_errno(status.error);
    missing.push_back(path);
    const std::string above = folder_above(path);
    if (above == path) break;
    path = above;
  }
  std::vector<std::string> made;
  made.reserve(missing.size());
  for (auto next = missing.rbegin(); next != missing.rend(); ++next) {
    if (::mkdir(next->c_str(), 0777) == 0) {
      made.push_back(*next);
      continue;
    }
    const int error = errno;
    if (error == EEXIST && file_status(*next).is_folder()) continue;
    remove_made_folders(made);
    return io_error_from_errno(error);
  }
  return made;
}

void remove_made_folders(const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) (void)::rmdir(folder->c_str());
}

int remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace keyloft
