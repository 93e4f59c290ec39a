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

// Folders this deep or deeper are not kept open while their contents are
// walked; their children are opened by full path instead, so that a very
// deep tree cannot run the process out of descriptors.
constexpr std::size_t kMaxOpenFolders = 64;

class FolderWalk {
 public:
  explicit FolderWalk(std::string root) : root_(std::move(root)) {}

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

  // Opens the entry at the current relative path, through `dir_fd` when the
  // parent is still open and by full path otherwise.
  int open_entry(int dir_fd, std::string_view name, int flags) const {
    if (dir_fd >= 0) return ::openat(dir_fd, std::string(name).c_str(), flags);
    return ::open(full_path().c_str(), flags);
  }

  void push(std::string_view name) {
    if (!relative_.empty()) relative_.push_back('/');
    relative_.append(name);
  }
  void pop(std::size_t previous_length) { relative_.resize(previous_length); }

  Status visit_env_file(int dir_fd, std::string_view name);
  FolderListing& listing_for(std::size_t depth) {
    while (listings_.size() <= depth) listings_.push_back(std::make_unique<FolderListing>());
    return *listings_[depth];
  }

  std::string root_;
  std::string relative_;
  std::vector<ScannedEnvFile> files_;
  // One listing per depth, reused from folder to folder.
  std::vector<std::unique_ptr<FolderListing>> listings_;
  FolderReader reader_;
};

Status FolderWalk::walk(int fd, std::size_t depth) {
  // Each depth has its own listing, so deeper folders do not disturb this one.
  FolderListing& listing = listing_for(depth);
  // A failure part-way is reported once the entries read so far are visited,
  // as a walk that streams its listing would.
  const int read_error = reader_.read(fd, listing);
  UniqueFd folder(fd);
  if (depth >= kMaxOpenFolders) folder.reset();
  const int dir_fd = folder.get();

  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const FolderListing::Entry entry = listing.entries[i];
    const std::string_view name = listing.name(entry);
    if (is_on_scan_skip_list(name)) continue;

    const std::size_t previous_length = relative_.size();
    push(name);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      const int rc = dir_fd >= 0 ? ::fstatat(dir_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(full_path().c_str(), &info);
      if (rc != 0) return walk_error(errno);
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISLNK(info.st_mode) ? DT_LNK
             : S_ISREG(info.st_mode) ? DT_REG
                                     : DT_FIFO;
    }
    if (type == DT_DIR) {
      // O_NOFOLLOW: a folder replaced by a link since it was listed is not entered.
      const int child = open_entry(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (child < 0) return walk_error(errno);
      KL_TRY(walk(child, depth + 1));
    } else if (type == DT_REG && is_env_file_name(name)) {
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
  const int fd = open_entry(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
  const std::string& root_text = root.native();
  struct stat info;
  if (::stat(root_text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return AppError::message("project path is not a folder");
  }
  FolderWalk walk(root_text);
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
