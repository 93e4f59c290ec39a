/*
 * Builds folder chains through descriptors of parent folders and one short name at a time, so no
 * system call here is given a path longer than the top's. DeepFolderChain opens its levels when
 * constructed and keeps their descriptors, which later writes, extensions and the final removal
 * index by level. FolderChain keeps only the top and a count, so make() has to succeed before
 * write() can walk down again to a level.
 */
#include "support/deep_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keyloft {

DeepFolderChain::DeepFolderChain(const std::filesystem::path& top) : top_(top) {
  fds_.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fds_[level] is the folder at that level. The first one that cannot be opened stays as a last
  // entry of -1 and ends the chain; a folder that already exists is simply opened.
  for (int level = 1; level <= kLevels && fds_.back() >= 0; ++level) {
    (void)::mkdirat(fds_.back(), name().c_str(), 0700);
    fds_.push_back(::openat(fds_.back(), name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
}

DeepFolderChain::~DeepFolderChain() {
  // Files go first and folders from the deepest up, since AT_REMOVEDIR removes only an empty
  // folder.
  for (const auto& [level, file] : written_) ::unlinkat(fds_[level], file.c_str(), 0);
  for (int level = static_cast<int>(fds_.size()) - 1; level >= 1; --level) {
    if (fds_[level] >= 0) ::close(fds_[level]);
    ::unlinkat(fds_[level - 1], name().c_str(), AT_REMOVEDIR);
  }
  if (fds_[0] >= 0) ::close(fds_[0]);
}

bool DeepFolderChain::extend() {
  if (fds_.back() < 0 || ::mkdirat(fds_.back(), name().c_str(), 0700) != 0) return false;
  // Pushed even when the open fails, so that the destructor still removes the folder just made.
  fds_.push_back(::openat(fds_.back(), name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fds_.back() >= 0;
}

bool DeepFolderChain::write(int level, const std::string& file, std::string_view text) {
  if (level >= static_cast<int>(fds_.size()) || fds_[level] < 0) return false;
  const int fd = ::openat(fds_[level], file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Recorded before the write, so that a file left incomplete is removed as well.
  written_.emplace_back(level, file);
  const bool complete = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return complete;
}

namespace {

constexpr char kChainName[] = "d";

}  // namespace

bool FolderChain::make() const {
  int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= levels_ && fd >= 0; ++level) {
    // A "d" that already exists counts as a failure, so a second make() on the same top returns
    // false.
    const int child = ::mkdirat(fd, kChainName, 0700) == 0
                          ? ::openat(fd, kChainName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                          : -1;
    ::close(fd);
    fd = child;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool FolderChain::write(int level, const std::string& name, std::string_view text) const {
  int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < level && fd >= 0; ++i) {
    const int child = ::openat(fd, kChainName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    fd = child;
  }
  if (fd < 0) return false;
  const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ::close(fd);
  if (file < 0) return false;
  const bool complete = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(file);
  return complete;
}

std::string FolderChain::relative_path(int level, std::string_view name) {
  std::string path;
  // Each level takes two bytes, "d/": level 2 with ".env" gives "d/d/.env".
  path.reserve(static_cast<std::size_t>(level) * 2 + name.size());
  for (int i = 0; i < level; ++i) path.append(kChainName).push_back('/');
  path.append(name);
  return path;
}

std::filesystem::path FolderChain::path(int level) const {
  std::string relative = relative_path(level, "");
  // Drops the trailing slash, "d/d/" becoming "d/d"; level 0 leaves nothing to drop and is the top
  // itself.
  if (!relative.empty()) relative.pop_back();
  return relative.empty() ? top_ : top_ / relative;
}

std::filesystem::path DeepFolderChain::path(int level) const {
  std::filesystem::path folder = top_;
  for (int i = 0; i < level; ++i) folder /= name();
  return folder;
}

}  // namespace keyloft
