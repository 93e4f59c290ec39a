#include "platform/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace keyloft {

namespace {

// Folders less deep than this stay open while the walk is below them: most
// trees are walked without ever opening a folder twice, and a reopen by
// names starts at most this far from the top.
constexpr std::size_t kFoldersKeptOpen = 64;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;

  bool known() const { return inode != 0; }
  bool operator==(const Identity&) const = default;
};

// The folder open as `fd`, or none (all zero) when the system cannot say.
Identity identity_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

}  // namespace

struct FolderWalk::Frame {
  // Closed while the walk is below a folder that does not stay open.
  UniqueFd fd;
  // Which folder this is, for a folder that does not stay open, so that the
  // one ".." leads back to can be told from another.
  Identity identity;
  FolderListing listing;
  std::size_t next = 0;
  int read_error = 0;
};

FolderWalk::FolderWalk(FolderReader& reader, UniqueFd top) : reader_(reader) {
  frames_.push_back(std::make_unique<Frame>());
  Frame& frame = *frames_.front();
  frame.read_error = reader_.read(top.get(), frame.listing);
  frame.fd = std::move(top);
  depth_ = 1;
}

FolderWalk::~FolderWalk() = default;

std::string FolderWalk::entry_path(std::string_view name) const {
  std::string path;
  path.reserve(relative_.size() + 1 + name.size());
  path.append(relative_);
  if (!path.empty()) path.push_back('/');
  path.append(name);
  return path;
}

bool FolderWalk::next(Entry& entry) {
  Frame& frame = current();
  if (frame.next >= frame.listing.entries.size()) return false;
  const FolderListing::Entry& listed = frame.listing.entries[frame.next++];
  entry.name = frame.listing.name(listed);
  entry.kind = listed.kind;
  return true;
}

int FolderWalk::read_error() const {
  return current().read_error;
}

std::string_view FolderWalk::component(std::size_t level) const {
  const std::size_t start = starts_[level - 1];
  const std::size_t end = level < starts_.size() ? starts_[level] - 1 : relative_.size();
  return std::string_view(relative_).substr(start, end - start);
}

int FolderWalk::reopen_current() {
  Frame& frame = current();
  // The way back from the child just left: one call, and no name on the
  // way that could have changed meanwhile.
  if (came_from_.valid()) {
    UniqueFd up(::openat(came_from_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    came_from_.reset();
    if (up.valid() && frame.identity.known() && identity_of(up.get()) == frame.identity) {
      frame.fd = std::move(up);
      return 0;
    }
  }
  // The child was moved, or its parent: by names, as the walk came down.
  std::size_t level = depth_ - 1;
  while (!frames_[level - 1]->fd.valid()) --level;
  int parent = frames_[level - 1]->fd.get();
  UniqueFd opened;
  for (; level < depth_; ++level) {
    UniqueFd next;
    if (const int error = reader_.open_folder_at(parent, std::string(component(level)), next); error != 0) {
      return error;
    }
    opened = std::move(next);
    parent = opened.get();
  }
  frame.fd = std::move(opened);
  return 0;
}

int FolderWalk::folder_fd(int& fd) {
  if (!current().fd.valid()) {
    if (const int error = reopen_current(); error != 0) return error;
  }
  fd = current().fd.get();
  return 0;
}

int FolderWalk::open_folder(std::string_view name, UniqueFd& child) {
  int parent = -1;
  if (const int error = folder_fd(parent); error != 0) return error;
  return reader_.open_folder_at(parent, std::string(name), child);
}

void FolderWalk::enter(std::string_view name, UniqueFd child) {
  came_from_.reset();
  // The folder being left behind is open again only when the walk comes back
  // to it, unless it is near the top.
  if (depth_ - 1 >= kFoldersKeptOpen) current().fd.reset();

  if (!relative_.empty()) relative_.push_back('/');
  starts_.push_back(relative_.size());
  relative_.append(name);

  if (frames_.size() <= depth_) frames_.push_back(std::make_unique<Frame>());
  Frame& frame = *frames_[depth_];
  ++depth_;
  frame.next = 0;
  frame.identity = depth_ - 1 >= kFoldersKeptOpen ? identity_of(child.get()) : Identity{};
  frame.read_error = reader_.read(child.get(), frame.listing);
  frame.fd = std::move(child);
}

void FolderWalk::leave() {
  came_from_.reset();
  UniqueFd left = std::move(current().fd);
  --depth_;
  if (depth_ == 0) return;
  relative_.resize(starts_.back() == 0 ? 0 : starts_.back() - 1);
  starts_.pop_back();
  const Frame& parent = current();
  if (!parent.fd.valid() && parent.next < parent.listing.entries.size()) came_from_ = std::move(left);
}

}  // namespace keyloft
