#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace keyloft {

namespace {

// The first folder in the open folder `fd`, after every other entry in it
// was removed; none once the folder is empty (or holds only what cannot be
// removed).
std::optional<std::string> clear_all_but_one_folder(int fd) {
  const int listed = ::dup(fd);
  if (listed < 0) return std::nullopt;
  DIR* folder = ::fdopendir(listed);
  if (folder == nullptr) {
    ::close(listed);
    return std::nullopt;
  }
  // The duplicate shares the position of a listing read before.
  ::rewinddir(folder);
  std::optional<std::string> below;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      below = name;
      break;
    }
    ::unlinkat(fd, name.c_str(), 0);
  }
  ::closedir(folder);
  return below;
}

// Removes `top` with everything below it. The folders on the way down are
// kept as a list of names, not on the call stack, and each is reached from
// its parent and left through "..", so a tree of any depth goes, with two
// descriptors at most. Gives up, leaving the rest, where something cannot
// be removed.
void remove_tree(const std::filesystem::path& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    ::unlink(top.c_str());
    return;
  }
  std::vector<std::string> names;
  for (;;) {
    if (std::optional<std::string> below = clear_all_but_one_folder(fd)) {
      int child = ::openat(fd, below->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (child < 0) {
        // A test may leave a folder locked.
        ::fchmodat(fd, below->c_str(), 0700, 0);
        child = ::openat(fd, below->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      }
      if (child < 0) break;
      ::close(fd);
      fd = child;
      names.push_back(std::move(*below));
      continue;
    }
    if (names.empty()) break;
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd < 0 || ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR) != 0) break;
    names.pop_back();
  }
  if (fd >= 0) ::close(fd);
  ::rmdir(top.c_str());
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "keyloft-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  remove_tree(path_);
}

}  // namespace keyloft
