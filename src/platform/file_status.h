// What the system tells of a file: its kind, size and last-write time, as
// stat(2) finds them. Code above the platform asks whether something is at a
// path, and what, only through here.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace keyloft {

enum class FileKind : unsigned char {
  // Not said (a folder listing on a file system that keeps no types).
  Unknown,
  Folder,
  Regular,
  Link,
  // Pipes, sockets and devices.
  Other,
};

struct FileStatus {
  // 0, or the errno of the failed call (ENOENT or ENOTDIR where nothing is
  // there); the fields below are then left as they are.
  int error = 0;
  FileKind kind = FileKind::Unknown;
  std::uint64_t size = 0;
  struct timespec modified_at {};
  // The last change of the file's content or of its status (its name,
  // links, permissions), which no caller can set back.
  struct timespec changed_at {};

  bool found() const { return error == 0; }
  // Nothing is at the path: no such entry, or a component above it that is
  // not a folder.
  bool missing() const { return error == ENOENT || error == ENOTDIR; }
  bool is_folder() const { return found() && kind == FileKind::Folder; }
  bool is_regular_file() const { return found() && kind == FileKind::Regular; }
};

// stat(2) of `path`, links followed. The path reaches the system as C text,
// so one that may hold a NUL is checked by the caller first.
FileStatus file_status(const std::string& path);
// lstat(2) of `path`: a link at the path is the link itself, not what it
// leads to (links above it are followed).
FileStatus link_status(const std::string& path);
// fstat(2) of the open file `fd`.
FileStatus file_status_of(int fd);
// fstatat(2) of `name` inside the folder open as `folder_fd`; a link there
// is the link itself, not what it leads to.
FileStatus file_status_at(int folder_fd, const std::string& name);

}  // namespace keyloft
