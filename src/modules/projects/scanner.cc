#include "modules/projects/scanner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "modules/workspace/crypto.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "shared/ids_and_time.h"
#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// Every folder is opened relative to its parent, one name at a time, so no
// path handed to the system grows with the depth of the tree. Folders less
// deep than this, and those at each multiple of it, stay open while their
// contents are walked; a folder between two of those opens itself again from
// the nearest one when it needs to, so a walk holds about depth / 64 + 64
// descriptors however deep the tree goes.
constexpr std::size_t kMaxOpenFolders = 64;

class FolderWalk {
 public:
  // `reader` must outlive the walk.
  FolderWalk(std::string root, FolderReader& reader) : root_(std::move(root)), reader_(reader) {}

  // Walks the folder open as `fd` (taken over and closed); `depth` is 1 for
  // the root's children.
  Status walk(int fd, std::size_t depth);

  std::vector<ScannedEnvFile> take_files() { return std::move(files_); }

  // The walker's failure text for the entry at the current relative path.
  AppError walk_error(int error) const {
    return AppError::message("IO error for operation on " + utf8_lossy(full_path()) + ": " +
                             os_error_text(error));
  }

 private:
  std::string full_path() const {
    if (relative_.empty()) return root_;
    return join_path(root_, relative_);
  }

  void push(std::string_view name) {
    if (!relative_.empty()) relative_.push_back('/');
    starts_.push_back(relative_.size());
    relative_.append(name);
  }
  void pop(std::size_t previous_length) {
    relative_.resize(previous_length);
    starts_.pop_back();
  }

  // The name of the folder at `depth` (1 for a child of the root) on the
  // current path.
  std::string component(std::size_t depth) const {
    const std::size_t start = starts_[depth - 1];
    const std::size_t end = depth < starts_.size() ? starts_[depth] - 1 : relative_.size();
    return relative_.substr(start, end - start);
  }

  // Opens the folder at `folder_depth` on the current path again, from the
  // nearest folder that stayed open; a new descriptor, or -1 with errno set.
  int reopen_folder(std::size_t folder_depth) const;

  Status visit_env_file(int dir_fd, std::string_view name);
  FolderListing& listing_for(std::size_t depth) {
    while (listings_.size() <= depth) listings_.push_back(std::make_unique<FolderListing>());
    return *listings_[depth];
  }

  std::string root_;
  std::string relative_;
  // Where each component of relative_ starts.
  std::vector<std::size_t> starts_;
  // The folders on the current path that stay open, by depth (0 for the root).
  struct OpenFolder {
    std::size_t depth;
    int fd;
  };
  std::vector<OpenFolder> open_folders_;
  std::vector<ScannedEnvFile> files_;
  // One listing per depth, reused from folder to folder.
  std::vector<std::unique_ptr<FolderListing>> listings_;
  FolderReader& reader_;
};

int FolderWalk::reopen_folder(std::size_t folder_depth) const {
  const OpenFolder& nearest = open_folders_.back();
  int fd = nearest.fd;
  for (std::size_t depth = nearest.depth + 1; depth <= folder_depth; ++depth) {
    const int next = ::openat(fd, component(depth).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    const int error = errno;
    if (fd != nearest.fd) ::close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
  }
  return fd;
}

Status FolderWalk::walk(int fd, std::size_t depth) {
  // Each depth has its own listing, so deeper folders do not disturb this one.
  FolderListing& listing = listing_for(depth);
  // A failure part-way is reported once the entries read so far are visited,
  // as a walk that streams its listing would.
  const int read_error = reader_.read(fd, listing);
  const std::size_t folder_depth = depth - 1;
  const bool stays_open = folder_depth < kMaxOpenFolders || folder_depth % kMaxOpenFolders == 0;
  if (stays_open) {
    open_folders_.push_back({folder_depth, fd});
  } else {
    ::close(fd);
  }
  // This folder opened again, while it is not among those that stay open.
  int reopened = -1;
  struct CloseOnExit {
    FolderWalk& walk;
    bool stays_open;
    int& reopened;
    ~CloseOnExit() {
      if (stays_open) {
        ::close(walk.open_folders_.back().fd);
        walk.open_folders_.pop_back();
      }
      if (reopened >= 0) ::close(reopened);
    }
  } close_on_exit{*this, stays_open, reopened};
  auto folder_fd = [&]() -> int {
    if (stays_open) return open_folders_.back().fd;
    if (reopened < 0) reopened = reopen_folder(folder_depth);
    return reopened;
  };

  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const FolderListing::Entry entry = listing.entries[i];
    const std::string_view name = listing.name(entry);
    if (is_on_scan_skip_list(name)) continue;

    const std::size_t previous_length = relative_.size();
    push(name);
    const std::string name_text(name);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      const int dir_fd = folder_fd();
      if (dir_fd < 0) return walk_error(errno);
      struct stat info;
      if (::fstatat(dir_fd, name_text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return walk_error(errno);
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISLNK(info.st_mode) ? DT_LNK
             : S_ISREG(info.st_mode) ? DT_REG
                                     : DT_FIFO;
    }
    if (type == DT_DIR) {
      const int dir_fd = folder_fd();
      if (dir_fd < 0) return walk_error(errno);
      // O_NOFOLLOW: a folder replaced by a link since it was listed is not entered.
      const int child = ::openat(dir_fd, name_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (child < 0) return walk_error(errno);
      // Nothing of this folder is held while the deeper ones are walked.
      if (reopened >= 0) {
        ::close(reopened);
        reopened = -1;
      }
      KL_TRY(walk(child, depth + 1));
    } else if (type == DT_REG && is_env_file_name(name)) {
      const int dir_fd = folder_fd();
      if (dir_fd < 0) return walk_error(errno);
      KL_TRY(visit_env_file(dir_fd, name));
    }
    // Links, pipes, sockets and devices contribute nothing.
    pop(previous_length);
  }
  if (read_error != 0) return walk_error(read_error);
  return {};
}

Status FolderWalk::visit_env_file(int dir_fd, std::string_view name) {
  // O_NOFOLLOW and O_NONBLOCK: a file replaced by a link or a pipe since it
  // was listed is passed over rather than followed or waited on.
  const int fd = ::openat(dir_fd, std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return {};
    return io_error_from_errno(error);
  }
  const UniqueFd closer(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(info.st_mode)) return {};
  // Too large to be an env file this program keeps: passed over like a pipe
  // rather than failing the scan, also when it grows while being read.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadableFileBytes) return {};
  Result<std::string> read = read_all_from_fd(fd, static_cast<std::size_t>(info.st_size));
  if (!read.ok() && read.error() == file_too_large_error()) return {};
  KL_ASSIGN_OR_RETURN(std::string content, std::move(read));
  if (!is_valid_utf8(content)) {
    wipe_string(content);
    return invalid_utf8_error();
  }
  ScannedEnvFile file;
  file.relative_path = utf8_lossy(relative_);
  file.environment_name = environment_name_for_path(file.relative_path);
  file.file_hash = hash_content(content);
  file.parsed = parse_env_text(content);
  file.last_modified_at = format_rfc3339(info.st_mtim);
  wipe_string(content);
  files_.push_back(std::move(file));
  return {};
}

}  // namespace

bool is_on_scan_skip_list(std::string_view name) {
  return std::find(kScanSkipList.begin(), kScanSkipList.end(), name) != kScanSkipList.end();
}

bool is_env_file_name(std::string_view name) {
  return name == ".env" || name.starts_with(".env.");
}

Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root) {
  FolderReader reader;
  return scan_project_folder(root, reader);
}

Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root,
                                                        FolderReader& reader) {
  const std::string& root_text = root.native();
  struct stat info;
  if (::stat(root_text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return AppError::message("project path is not a folder");
  }
  FolderWalk walk(root_text, reader);
  const int fd = ::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return walk.walk_error(errno);
  KL_TRY(walk.walk(fd, 1));

  std::vector<ScannedEnvFile> files = walk.take_files();
  std::stable_sort(files.begin(), files.end(), [](const ScannedEnvFile& a, const ScannedEnvFile& b) {
    return a.relative_path < b.relative_path;
  });
  // Names on disk are unique, so only the lossy conversion of a non-UTF-8
  // name can make two paths equal; storing both would let one file's rows
  // overwrite the other's.
  const auto same_path = std::adjacent_find(files.begin(), files.end(),
                                            [](const ScannedEnvFile& a, const ScannedEnvFile& b) {
                                              return a.relative_path == b.relative_path;
                                            });
  if (same_path != files.end()) {
    return AppError::message("env file path is not unique after conversion to UTF-8: " + same_path->relative_path);
  }
  return files;
}

}  // namespace keyloft
