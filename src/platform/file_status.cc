/*
 * Turns the answers of the stat calls into a FileStatus. The four public functions differ only in
 * how they name the file and whether a link is followed; each passes its return code straight to
 * from_stat, which relies on errno being untouched since the call.
 */
#include "platform/file_status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace keyloft {

namespace {

FileStatus from_stat(int rc, const struct stat& info) {
  FileStatus status;
  if (rc != 0) {
    status.error = errno;
    return status;
  }
  // Link can only come from link_status and file_status_at: stat follows links, so file_status
  // gives the kind of what the link leads to.
  status.kind = S_ISDIR(info.st_mode)   ? FileKind::Folder
                : S_ISREG(info.st_mode) ? FileKind::Regular
                : S_ISLNK(info.st_mode) ? FileKind::Link
                                        : FileKind::Other;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified_at = info.st_mtim;
  status.changed_at = info.st_ctim;
  return status;
}

}  // namespace

FileStatus file_status(const std::string& path) {
  struct stat info {};
  const int rc = ::stat(path.c_str(), &info);
  return from_stat(rc, info);
}

FileStatus link_status(const std::string& path) {
  struct stat info {};
  const int rc = ::lstat(path.c_str(), &info);
  return from_stat(rc, info);
}

FileStatus file_status_of(int fd) {
  struct stat info {};
  const int rc = ::fstat(fd, &info);
  return from_stat(rc, info);
}

FileStatus file_status_at(int folder_fd, const std::string& name) {
  struct stat info {};
  const int rc = ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
  return from_stat(rc, info);
}

}  // namespace keyloft
