#include "modules/projects/scanner.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "modules/workspace/crypto.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/folder_walk.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "shared/ids_and_time.h"
#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// Whether a scan keeps each env file's parsed text or only its hash.
enum class Reading { Parsed, HashOnly };

// Reads the env file `name` of the folder open as `dir_fd`, `relative` below
// the root, as every scan reads an env file. None where a scan passes the
// file over.
Result<std::optional<ScannedEnvFile>> read_env_file_at(FolderReader& reader, int dir_fd,
                                                       const std::string& relative, std::string_view name,
                                                       Reading reading) {
  // A file replaced by a link or a pipe since it was listed is passed over
  // rather than followed or waited on.
  UniqueFd opened;
  if (const int error = reader.open_file_at(dir_fd, std::string(name), opened); error != 0) {
    if (error == ELOOP) return std::optional<ScannedEnvFile>();
    return io_error_from_errno(error);
  }
  const FileStatus status = file_status_of(opened.get());
  if (!status.found()) return io_error_from_errno(status.error);
  if (status.kind != FileKind::Regular) return std::optional<ScannedEnvFile>();
  // Too large to be an env file this program keeps: passed over like a pipe
  // rather than failing the scan, also when it grows while being read.
  if (status.size > kMaxReadableFileBytes) return std::optional<ScannedEnvFile>();
  Result<std::string> read = read_all_from_fd(opened.get(), static_cast<std::size_t>(status.size));
  if (!read.ok() && read.error() == file_too_large_error()) return std::optional<ScannedEnvFile>();
  KL_ASSIGN_OR_RETURN(std::string content, std::move(read));
  if (!is_valid_utf8(content)) {
    wipe_string(content);
    return invalid_utf8_error();
  }
  ScannedEnvFile file;
  file.relative_path = utf8_lossy(relative);
  file.environment_name = environment_name_for_path(file.relative_path);
  file.file_hash = hash_content(content);
  if (reading == Reading::Parsed) file.parsed = parse_env_text(content);
  file.last_modified_at = format_rfc3339(status.modified_at);
  wipe_string(content);
  return std::optional<ScannedEnvFile>(std::move(file));
}

// Walks the tree below the root through the one folder walk, depth first in
// listing order, and keeps the env files it finds.
class ScanWalk {
 public:
  // `reader` must outlive the walk.
  ScanWalk(std::string root, FolderReader& reader, Reading reading, const std::atomic<bool>* stop)
      : root_(std::move(root)), reader_(reader), reading_(reading), stop_(stop) {}

  // Walks the open root folder.
  Status walk(UniqueFd root_folder);

  std::vector<ScannedEnvFile> take_files() { return std::move(files_); }

  // The walker's failure text for the entry at `relative` (below the root).
  AppError walk_error(const std::string& relative, int error) const {
    return AppError::message("IO error for operation on " + utf8_lossy(full_path(relative)) + ": " +
                             os_error_text(error));
  }

 private:
  std::string full_path(const std::string& relative) const {
    if (relative.empty()) return root_;
    return join_path(root_, relative);
  }

  Status visit_env_file(int dir_fd, const std::string& relative, std::string_view name);

  std::string root_;
  std::vector<ScannedEnvFile> files_;
  FolderReader& reader_;
  Reading reading_;
  const std::atomic<bool>* stop_;
};

Status ScanWalk::walk(UniqueFd root_folder) {
  FolderWalk walk(reader_, std::move(root_folder));
  FolderWalk::Entry entry;
  while (!walk.done()) {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      return AppError::message(std::string(kScanStoppedText));
    }
    if (!walk.next(entry)) {
      // A failure part-way is reported once the entries read before it are
      // visited, as a walk that streams its listing would.
      if (const int error = walk.read_error(); error != 0) return walk_error(walk.relative_path(), error);
      walk.leave();
      continue;
    }
    if (is_on_scan_skip_list(entry.name)) continue;

    const std::string name(entry.name);
    int dir_fd = -1;
    FileKind kind = entry.kind;
    if (kind == FileKind::Unknown) {
      if (const int error = walk.folder_fd(dir_fd); error != 0) {
        return walk_error(walk.entry_path(name), error);
      }
      const FileStatus status = reader_.status_at(dir_fd, name);
      if (!status.found()) return walk_error(walk.entry_path(name), status.error);
      kind = status.kind;
    }
    if (kind == FileKind::Folder) {
      // A folder replaced by a link since it was listed is not entered.
      UniqueFd child;
      if (const int error = walk.open_folder(name, child); error != 0) {
        return walk_error(walk.entry_path(name), error);
      }
      walk.enter(name, std::move(child));
    } else if (kind == FileKind::Regular && is_env_file_name(name)) {
      if (const int error = walk.folder_fd(dir_fd); error != 0) {
        return walk_error(walk.entry_path(name), error);
      }
      KL_TRY(visit_env_file(dir_fd, walk.entry_path(name), name));
    }
    // Links, pipes, sockets and devices contribute nothing.
  }
  return {};
}

Status ScanWalk::visit_env_file(int dir_fd, const std::string& relative, std::string_view name) {
  KL_ASSIGN_OR_RETURN(std::optional<ScannedEnvFile> file,
                      read_env_file_at(reader_, dir_fd, relative, name, reading_));
  if (file) files_.push_back(std::move(*file));
  return {};
}

}  // namespace

bool is_on_scan_skip_list(std::string_view name) {
  return std::find(kScanSkipList.begin(), kScanSkipList.end(), name) != kScanSkipList.end();
}

// The atomic writer's temporary files hold an env file's whole content; one
// left behind by a killed write must never be read as an env file of its own.
static_assert(!kAtomicTempPrefix.starts_with(".env"),
              "the writer's temporary files must not be named like env files");

bool is_env_file_name(std::string_view name) {
  return name == ".env" || name.starts_with(".env.");
}

Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root) {
  FolderReader reader;
  return scan_project_folder(root, reader);
}

namespace {

Result<std::vector<ScannedEnvFile>> scan(const std::filesystem::path& root, FolderReader& reader,
                                         Reading reading, const std::atomic<bool>* stop) {
  const std::string& root_text = root.native();
  if (!file_status(root_text).is_folder()) return AppError::message("project path is not a folder");
  ScanWalk walk(root_text, reader, reading, stop);
  UniqueFd folder;
  if (const int error = reader.open_folder(root_text, folder); error != 0) {
    return walk.walk_error(std::string(), error);
  }
  KL_TRY(walk.walk(std::move(folder)));

  std::vector<ScannedEnvFile> files = walk.take_files();
  std::stable_sort(files.begin(), files.end(), [](const ScannedEnvFile& a, const ScannedEnvFile& b) {
    return a.relative_path < b.relative_path;
  });
  // Names on disk are unique, so only the lossy conversion of a non-UTF-8
  // name can make two paths equal; storing both would let one file's rows
  // overwrite the other's.
  const auto same_path = std::adjacent_find(
      files.begin(), files.end(),
      [](const ScannedEnvFile& a, const ScannedEnvFile& b) { return a.relative_path == b.relative_path; });
  if (same_path != files.end()) {
    return AppError::message("env file path is not unique after conversion to UTF-8: " +
                             same_path->relative_path);
  }
  return files;
}

}  // namespace

Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root,
                                                        FolderReader& reader, const std::atomic<bool>* stop) {
  return scan(root, reader, Reading::Parsed, stop);
}

Result<std::vector<ScannedEnvFile>> scan_project_file_hashes(const std::filesystem::path& root,
                                                             const std::atomic<bool>* stop) {
  FolderReader reader;
  return scan(root, reader, Reading::HashOnly, stop);
}

Result<std::optional<ScannedEnvFile>> scan_env_file(const std::filesystem::path& root,
                                                    std::string_view relative_path) {
  const std::optional<ScannedEnvFile> passed_over;
  if (relative_path.find('\0') != std::string_view::npos) return passed_over;
  const std::string& root_text = root.native();
  if (!file_status(root_text).is_folder()) return AppError::message("project path is not a folder");
  FolderReader reader;
  UniqueFd folder;
  if (const int error = reader.open_folder(root_text, folder); error != 0) return io_error_from_errno(error);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative_path.find('/', start);
    const std::string name(relative_path.substr(start, end == std::string_view::npos ? end : end - start));
    // A name the walk never reaches (a skipped folder, or a spelling that
    // is not one name) names no file of a scan.
    if (name.empty() || name == "." || name == ".." || is_on_scan_skip_list(name)) return passed_over;
    if (end == std::string_view::npos) {
      if (!is_env_file_name(name)) return passed_over;
      const FileStatus status = reader.status_at(folder.get(), name);
      if (status.missing()) return passed_over;
      if (!status.found()) return io_error_from_errno(status.error);
      if (status.kind != FileKind::Regular) return passed_over;
      return read_env_file_at(reader, folder.get(), std::string(relative_path), name, Reading::Parsed);
    }
    // The walk enters no link, so a file below one is not found either.
    UniqueFd child;
    const int error = reader.open_folder_at(folder.get(), name, child);
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return passed_over;
    if (error != 0) return io_error_from_errno(error);
    folder = std::move(child);
    start = end + 1;
  }
}

}  // namespace keyloft
