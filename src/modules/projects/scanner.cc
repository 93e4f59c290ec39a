#include "modules/projects/scanner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "modules/workspace/crypto.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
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

  // Walks the open `folder`; `depth` is 1 for the root's children.
  Status walk(UniqueFd folder, std::size_t depth);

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
  // nearest folder that stayed open, into `folder`: 0 or the errno.
  int reopen_folder(std::size_t folder_depth, UniqueFd& folder) const;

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
    UniqueFd fd;
  };
  std::vector<OpenFolder> open_folders_;
  std::vector<ScannedEnvFile> files_;
  // One listing per depth, reused from folder to folder.
  std::vector<std::unique_ptr<FolderListing>> listings_;
  FolderReader& reader_;
};

int FolderWalk::reopen_folder(std::size_t folder_depth, UniqueFd& folder) const {
  const OpenFolder& nearest = open_folders_.back();
  int parent = nearest.fd.get();
  // Each folder on the way is closed once the next one is open.
  UniqueFd opened;
  for (std::size_t depth = nearest.depth + 1; depth <= folder_depth; ++depth) {
    UniqueFd next;
    if (const int error = reader_.open_folder_at(parent, component(depth), next); error != 0) return error;
    opened = std::move(next);
    parent = opened.get();
  }
  folder = std::move(opened);
  return 0;
}

Status FolderWalk::walk(UniqueFd folder, std::size_t depth) {
  // Each depth has its own listing, so deeper folders do not disturb this one.
  FolderListing& listing = listing_for(depth);
  // A failure part-way is reported once the entries read so far are visited,
  // as a walk that streams its listing would.
  const int read_error = reader_.read(folder.get(), listing);
  const std::size_t folder_depth = depth - 1;
  const bool stays_open = folder_depth < kMaxOpenFolders || folder_depth % kMaxOpenFolders == 0;
  if (stays_open) {
    open_folders_.push_back({folder_depth, std::move(folder)});
  } else {
    folder.reset();
  }
  struct CloseOnExit {
    FolderWalk& walk;
    bool stays_open;
    ~CloseOnExit() {
      if (stays_open) walk.open_folders_.pop_back();
    }
  } close_on_exit{*this, stays_open};
  // This folder opened again, while it is not among those that stay open.
  UniqueFd reopened;
  // Sets `fd` to this folder's descriptor: 0, or the errno of opening it again.
  auto folder_fd = [&](int& fd) -> int {
    if (!stays_open && !reopened.valid()) {
      if (const int error = reopen_folder(folder_depth, reopened); error != 0) return error;
    }
    fd = stays_open ? open_folders_.back().fd.get() : reopened.get();
    return 0;
  };

  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const FolderListing::Entry entry = listing.entries[i];
    const std::string_view name = listing.name(entry);
    if (is_on_scan_skip_list(name)) continue;

    const std::size_t previous_length = relative_.size();
    push(name);
    const std::string name_text(name);
    int dir_fd = -1;
    FileKind kind = entry.kind;
    if (kind == FileKind::Unknown) {
      if (const int error = folder_fd(dir_fd); error != 0) return walk_error(error);
      const FileStatus status = reader_.status_at(dir_fd, name_text);
      if (!status.found()) return walk_error(status.error);
      kind = status.kind;
    }
    if (kind == FileKind::Folder) {
      if (const int error = folder_fd(dir_fd); error != 0) return walk_error(error);
      // A folder replaced by a link since it was listed is not entered.
      UniqueFd child;
      if (const int error = reader_.open_folder_at(dir_fd, name_text, child); error != 0) {
        return walk_error(error);
      }
      // Nothing of this folder is held while the deeper ones are walked.
      reopened.reset();
      KL_TRY(walk(std::move(child), depth + 1));
    } else if (kind == FileKind::Regular && is_env_file_name(name)) {
      if (const int error = folder_fd(dir_fd); error != 0) return walk_error(error);
      KL_TRY(visit_env_file(dir_fd, name));
    }
    // Links, pipes, sockets and devices contribute nothing.
    pop(previous_length);
  }
  if (read_error != 0) return walk_error(read_error);
  return {};
}

Status FolderWalk::visit_env_file(int dir_fd, std::string_view name) {
  // A file replaced by a link or a pipe since it was listed is passed over
  // rather than followed or waited on.
  UniqueFd opened;
  if (const int error = reader_.open_file_at(dir_fd, std::string(name), opened); error != 0) {
    if (error == ELOOP) return {};
    return io_error_from_errno(error);
  }
  const FileStatus status = file_status_of(opened.get());
  if (!status.found()) return io_error_from_errno(status.error);
  if (status.kind != FileKind::Regular) return {};
  // Too large to be an env file this program keeps: passed over like a pipe
  // rather than failing the scan, also when it grows while being read.
  if (status.size > kMaxReadableFileBytes) return {};
  Result<std::string> read = read_all_from_fd(opened.get(), static_cast<std::size_t>(status.size));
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
  file.last_modified_at = format_rfc3339(status.modified_at);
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
  if (!file_status(root_text).is_folder()) return AppError::message("project path is not a folder");
  FolderWalk walk(root_text, reader);
  UniqueFd folder;
  if (const int error = reader.open_folder(root_text, folder); error != 0) return walk.walk_error(error);
  KL_TRY(walk.walk(std::move(folder), 1));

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
