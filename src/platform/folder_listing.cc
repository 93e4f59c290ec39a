#include "platform/folder_listing.h"

#include <dirent.h>
#include <errno.h>

namespace keyloft {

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
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const std::size_t length = std::char_traits<char>::length(name);
      listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                                 static_cast<std::uint32_t>(length), entry->d_type});
      listing.names.append(name, length);
    }
  }
}

}  // namespace keyloft
