/*
 * Opens folders and files for a walk and reads folder listings from the kernel's raw records. The
 * open calls differ in their flags and share one way of handing over the descriptor or the errno.
 * Reading packs all names into one string, with an entry per name that says where it lies.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

namespace keyloft {

namespace {

// Takes a descriptor just returned by open or openat into `into`: 0, or the
// errno of the failed call.
int take(int fd, UniqueFd& into) {
  // On failure `into` keeps what it held.
  if (fd < 0) return errno;
  into.reset(fd);
  return 0;
}

// Pipes, sockets and devices all fall to the default.
FileKind kind_of(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN: return FileKind::Unknown;
    case DT_DIR: return FileKind::Folder;
    case DT_REG: return FileKind::Regular;
    case DT_LNK: return FileKind::Link;
    default: return FileKind::Other;
  }
}

}  // namespace

int FolderReader::open_folder(const std::string& path, UniqueFd& folder) {
  return take(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder);
}

int FolderReader::open_folder_at(int parent_fd, const std::string& name, UniqueFd& folder) {
  return take(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW), folder);
}

int FolderReader::open_file_at(int parent_fd, const std::string& name, UniqueFd& file) {
  return take(::openat(parent_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY),
              file);
}

FileStatus FolderReader::status_at(int parent_fd, const std::string& name) {
  return file_status_at(parent_fd, name);
}

int FolderReader::read(int fd, FolderListing& listing) {
  listing.names.clear();
  listing.entries.clear();
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer_->data(), buffer_->size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_->data() + offset);
      // Records vary in length, so each tells where the next starts. Stepping on before the name
      // is looked at lets the `continue` below skip a record without meeting it again.
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      // Only the exact names "." and ".." are skipped; ".env" and "..." are kept.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::char_traits<char>::length(name);
      // The offset is taken before the name is appended. Names "a" and "bc" become "abc" with the
      // entries {0, 1} and {1, 2}; no separator is stored, so a name can only be read through its
      // entry.
      listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                                 static_cast<std::uint32_t>(length), kind_of(entry->d_type)});
      listing.names.append(name, length);
    }
  }
}

}  // namespace keyloft
