// The guarded writer: what every edit that rewrites an env file on disk
// shares, so that all of them find the file, guard it and put it back the
// same way. The two guards: a file larger than 1 MB is not rewritten by the
// edits that hold it in memory to change values, and a file that changed on
// disk since its hash was stored (by the last scan or write) is not
// rewritten at all. A file whose values only the workspace holds (a bundle
// brought it) is written only where nothing stands at its path, and then
// created whole from them. Every write stays inside the project (the stored
// path is re-checked, the folder resolved), only where a scan reads the file
// back (no folder of its path a link or a skipped one), and replaces the
// file atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modules/projects/project_views.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

inline constexpr std::uint64_t kMaxWritableEnvFileBytes = 1'048'576;
inline constexpr std::string_view kEnvFileTooLarge = "env file is too large to write safely; limit is 1 MB";
inline constexpr std::string_view kEnvFileModifiedExternally =
    "env file on disk was modified externally; please reload or rescan first";

// Where a stored env file is, and the hash of its content as last read or
// written ("" when no hash is known, as for files that came from a bundle).
struct EnvFileLocation {
  std::string project_id;
  std::string root_path;
  std::string relative_path;
  std::string file_hash;
};

// The env file `env_file_id` with its project. NotFound "env file" without
// a row; other failures are Database.
Result<EnvFileLocation> load_env_file_location(Connection& connection, std::string_view env_file_id);

// The file's path on disk: the root joined with the stored relative path,
// once that path passed check_stored_relative_path (its text otherwise).
Result<std::string> env_file_path(const EnvFileLocation& location);

struct EntryKeyAndLine {
  std::string key_name;
  std::int64_t line_number = 0;
};

// The key and stored line of the entry `entry_id` of the file `env_file_id`.
// An unknown id, or an entry of another file, is Database "Query returned no
// rows".
Result<EntryKeyAndLine> entry_key_and_line(Connection& connection, std::string_view entry_id,
                                           std::string_view env_file_id);

// The external-change guard for content read from disk: its hash must
// equal the stored hash exactly (Message kEnvFileModifiedExternally). An
// empty stored hash matches no content: such a file was never read from
// disk (a bundle brought it), so whatever stands at its path is not what
// the workspace holds.
Status ensure_hash_unchanged(std::string_view stored_hash, std::string_view content);

// For a stored file whose hash is empty: passes only while nothing stands at
// `path` (links not followed). A regular file there is Message
// kEnvFileModifiedExternally (a scan takes it in first); a link, folder or
// anything else is Message "{relative_path} on disk is not a regular file;
// move it away to write this file". A failure to look is Io.
Status ensure_nothing_stands_at(const std::string& path, std::string_view relative_path);

// A stored file is written only where a scan reads it back at its stored
// path: the scanner enters no link and no folder of its skip list, so a file
// written under one would drop out of the workspace at the next scan, or
// come back under another path with new ids. Refuses, for the first folder
// of `relative_path` below the root that is so (its relative path as
// {folder}): a skipped name with Message "{folder} is passed over by every
// scan; a file written there is not read back", a link (links above it not
// followed; the root itself may be one) with Message "{folder} is a link; a
// file written there is not read back by a scan". Folders that do not exist
// yet pass. A failure to look is Io.
Status ensure_scan_reads_back(std::string_view root_path, std::string_view relative_path);

// The whole file as bytes (no size limit, no text check) after the guard.
// For writers that copy or extend a file without rewriting its lines. A
// failed read, a missing file included, is Io; with an empty stored hash,
// ensure_nothing_stands_at refuses first.
Result<std::string> ensure_file_unchanged(std::string_view root_path, std::string_view relative_path,
                                          std::string_view stored_hash);

enum class SizeLimit { Applies, None };

// Creates the missing folders of `folder` (the folder a new file goes in)
// and adds them to `made`, highest first. What already exists must resolve
// inside the project root first, so that no folder is made through a link
// that leads out, and the finished folder must too ("target env file path
// must stay inside the project"). On a failure `made` holds the folders made
// so far, for the caller to remove.
Status prepare_folder_inside_project(const std::string& root_path, const std::string& folder,
                                     std::vector<std::string>& made);

// What a writer reads of a file whose hash is known, and how.
enum class MissingFile {
  // A missing file is its Io error.
  IoError,
  // A missing file gives no text: the writer says what then.
  NoText,
  // A missing file reads as the empty text, which the guard then checks.
  EmptyText,
};
enum class FileContent { Utf8Text, Bytes };
// What a writer does with a file never read from disk (empty hash) while
// nothing stands at its path.
enum class NotOnDisk {
  // The write creates the file whole from the stored entries.
  CreatesFile,
  // The change is the workspace's alone (a delete, a reorder): nothing on
  // disk holds what it removes or moves, so no file is written or made.
  ChangesWorkspaceOnly,
};

struct RewriteReading {
  // With SizeLimit::Applies, a file larger than kMaxWritableEnvFileBytes is
  // Message kEnvFileTooLarge, before it is read.
  SizeLimit limit = SizeLimit::Applies;
  MissingFile missing = MissingFile::IoError;
  // Utf8Text: content that is not UTF-8 is Io "stream did not contain valid
  // UTF-8"; Bytes: the caller checks the content.
  FileContent content = FileContent::Utf8Text;
  NotOnDisk not_on_disk = NotOnDisk::CreatesFile;

  // The enums say what each argument is.
  explicit RewriteReading(SizeLimit limit = SizeLimit::Applies, MissingFile missing = MissingFile::IoError,
                          FileContent content = FileContent::Utf8Text,
                          NotOnDisk not_on_disk = NotOnDisk::CreatesFile)
      : limit(limit), missing(missing), content(content), not_on_disk(not_on_disk) {}
};

// The one way every write of a stored env file gets the text it rewrites,
// and puts the new text on disk.
//
// Every file to be written must lie where a scan reads it back
// (ensure_scan_reads_back). A file with a known hash is read from disk (a
// failed read is never taken for empty text) and must pass the
// external-change guard. A file never read from disk (empty hash: a bundle
// brought it) is changed only while nothing stands at its path
// (ensure_nothing_stands_at). With NotOnDisk::ChangesWorkspaceOnly there is
// then no text (changes_workspace_only()), and the path's folders are not
// looked at: nothing is written. Otherwise its text is the one the
// workspace holds: its stored entries in their line order (line number,
// then key), a line each through env_line_for_value, each ending in a line
// feed. Stored values that cannot be written as lines refuse the write: one
// with Message "the stored value of {key} cannot be written to a file:
// change or delete {key} first", several with "the stored values of {key},
// {key} cannot be written to a file: delete them first", in line order. The
// write then creates that file whole, its folders made as for a new file
// (prepare_folder_inside_project); once the writer stores its hash it is a
// file like any other.
class EnvFileRewrite {
 public:
  EnvFileRewrite() = default;
  EnvFileRewrite(const EnvFileRewrite&) = delete;
  EnvFileRewrite& operator=(const EnvFileRewrite&) = delete;
  ~EnvFileRewrite();

  // Reads the current text of the stored file `env_file_id` at `location`,
  // as above, after its stored path passed check_stored_relative_path (its
  // text otherwise). Every refusal comes before anything is written.
  Status read_current(Connection& connection, const SecretBuffer& key, std::string_view env_file_id,
                      EnvFileLocation location, const RewriteReading& how);

  const EnvFileLocation& location() const { return location_; }
  const std::string& path() const { return path_; }
  // The text read or made; none for a missing file of a known hash read
  // with MissingFile::NoText, and where changes_workspace_only().
  const std::optional<std::string>& current() const { return current_; }
  // Whether the file was never read from disk, nothing stands at its path
  // and the reading asked for NotOnDisk::ChangesWorkspaceOnly: the change is
  // then made to the stored entries alone.
  bool changes_workspace_only() const { return changes_workspace_only_; }
  // Whether the text was made from the stored entries, so that write()
  // creates the file.
  bool makes_new_file() const { return makes_new_file_; }

  // Puts `text` on disk as the whole file: created where makes_new_file(),
  // else (created or) replaced atomically, keeping its permission bits. The
  // file's folder must resolve inside the project root either way.
  Status write(std::string_view text);
  // Whether write() created the file where nothing stood.
  bool created_file() const { return created_; }

  // What becomes of a file write() replaced when the command fails.
  enum class Replaced { Kept, PutBack };
  // After the command failed (also after a failed COMMIT, as the database
  // then holds nothing of the write): a file write() created is removed
  // with the folders made for it; a replaced one gets the text it held back
  // with Replaced::PutBack. Failures here change nothing of the reply.
  void take_back(Replaced replaced);

 private:
  EnvFileLocation location_;
  std::string path_;
  std::optional<std::string> current_;
  bool makes_new_file_ = false;
  bool changes_workspace_only_ = false;
  std::vector<std::string> made_folders_;
  bool created_ = false;
  bool replaced_ = false;
};

// Stores the hash of `text` as the file's hash, and `time` (the command's
// one time) as its last_modified_at and updated_at.
Status store_file_hash(Connection& connection, std::string_view env_file_id, std::string_view text,
                       std::string_view time);

// Gives every stored entry of the file whose key the parser finds in `text`
// the line number of that key (of its last line, for a key defined twice) and
// `time` as updated_at. Keys without a row change nothing.
Status renumber_entries(Connection& connection, std::string_view env_file_id, std::string_view text,
                        std::string_view time);

// The argument of write_env_file.
struct WriteEnvFileRequest {
  std::string env_file_id;
  // The entries whose lines are rewritten, in this order (may be empty).
  std::vector<std::string> entry_ids;
};

constexpr auto json_layout(std::type_identity<WriteEnvFileRequest>) {
  using R = WriteEnvFileRequest;
  return json_record<R>("WriteEnvFileRequest", json_field("env_file_id", &R::env_file_id),
                        json_field("entry_ids", &R::entry_ids));
}

// Rewrites the lines of the listed entries with their stored values
// (env_line_for_value: a value with white space at an end goes between
// double quotes, one that would not read back is refused) into the text that
// `rewrite` reads (EnvFileRewrite: the file on disk, or the one the
// workspace holds, then created), removes the writer's leftovers beside the
// project's env files (write_leftovers.h), stores the new hash with `now`,
// the file's entries and parse issues and the project's findings anew as a
// rescan stores them (refresh_after_write); answers the project id. The line
// replaced is the one at the entry's stored number when that line defines
// the entry's key, else the first line that does; with none, the line is
// appended. No other line is lost. A line that is one of a value's lines
// that goes on past its first (find_multi_line_values), or that opens a
// quote it does not close, is refused (ensure_line_may_change,
// OpenLine::Refused), and so is a written line that would close a quote
// opened above it or be appended below a line whose quote nothing closes
// (ensure_written_line_stands_alone). The file comes back with bare line
// feeds and a final one. Every refusal (location, path, a folder no scan
// enters, what stands at the path, size, guard, unknown entry, decryption, value, lines) comes before
// the file is touched. Opens no transaction: the callers run it inside
// theirs, and call rewrite.take_back when that fails. The caller holds the
// database lock.
Result<std::string> write_entry_lines_back(Connection& connection, const SecretBuffer& key,
                                           const WriteEnvFileRequest& request, std::string_view now,
                                           EnvFileRewrite& rewrite);

// write_entry_lines_back and then the project's detail, inside one
// "BEGIN IMMEDIATE" ... "COMMIT" taken before the file is read; here a line
// that opens a quote that no later line closes is rewritten
// (OpenLine::Rewritten), since its value then no longer runs on. A failure
// once the file was written (its stored hash, the detail, COMMIT) rolls the
// database back and puts the file's old text back (or removes the file it
// created), so that file and stored hash still agree. The caller holds the
// database lock and no transaction.
Result<ProjectDetail> write_env_file_back(Connection& connection, const SecretBuffer& key,
                                          const WriteEnvFileRequest& request);

}  // namespace keyloft
