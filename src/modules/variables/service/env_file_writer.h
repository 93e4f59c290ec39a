// The guarded writer: what every edit that rewrites an env file on disk
// shares, so that all of them find the file, guard it and put it back the
// same way. The two guards: a file larger than 1 MB is not rewritten by the
// edits that hold it in memory to change values, and a file that changed on
// disk since its hash was stored (by the last scan or write) is not
// rewritten at all. Every write stays inside the project (the stored path is
// re-checked, the folder resolved) and replaces the file atomically.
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

// The external-change guard: passes for an empty stored hash, else the
// content's hash must equal it exactly (Message kEnvFileModifiedExternally).
Status ensure_hash_unchanged(std::string_view stored_hash, std::string_view content);

// The whole file as bytes (no size limit, no text check) after the guard.
// For writers that copy or extend a file without rewriting its lines. A
// failed read, a missing file included, is Io.
Result<std::string> ensure_file_unchanged(std::string_view root_path, std::string_view relative_path,
                                          std::string_view stored_hash);

enum class SizeLimit { Applies, None };

// The current text of the env file at `path`, read for a rewrite. A failed
// read is never taken for empty text: a file that is missing, cannot be
// examined or read, or is not UTF-8 is its Io error. With SizeLimit::Applies
// a file larger than kMaxWritableEnvFileBytes is Message kEnvFileTooLarge,
// before it is read.
Result<std::string> read_env_file_for_rewrite(const std::string& path, SizeLimit limit);

// As read_env_file_for_rewrite, except that a missing file (no such file or
// folder) answers none, for the edits that create a missing file or leave it
// alone.
Result<std::optional<std::string>> read_env_file_if_present(const std::string& path, SizeLimit limit);

// Puts `text` on disk as the whole file at `path` (from env_file_path of
// `location`): its folder must resolve inside the project root, and the file
// is replaced atomically, keeping its permission bits.
Status write_env_text(const EnvFileLocation& location, const std::string& path, std::string_view text);

// Stores the hash of `text` as the file's hash, and `time` as its
// last_modified_at and updated_at.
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
// double quotes, one that would not read back is refused), removes the
// writer's leftovers beside the project's env files (write_leftovers.h),
// stores the new hash, the file's entries and parse issues and the project's
// findings anew as a rescan stores them (refresh_after_write); answers the
// project id. The line replaced is the one at the entry's stored number when
// that line defines the entry's key, else the first line that does; with
// none, the line is appended. No other line is lost. A line that is one of a
// value's lines that goes on past its first (find_multi_line_values), or that
// opens a quote it does not close, is refused (ensure_line_may_change,
// OpenLine::Refused), and so is a written line that would close a quote
// opened above it or be appended below a line whose quote nothing closes
// (ensure_written_line_stands_alone). The file comes back with bare line
// feeds and a final one. Every refusal (location, path, size, guard, unknown
// entry, decryption, value, lines) comes before the file is touched. Opens no
// transaction: the callers run it inside theirs. The caller holds the
// database lock.
Result<std::string> write_entry_lines_back(Connection& connection, const SecretBuffer& key,
                                           const WriteEnvFileRequest& request);

// write_entry_lines_back and then the project's detail, inside one
// "BEGIN IMMEDIATE" ... "COMMIT" taken before the file is read; here a line
// that opens a quote that no later line closes is rewritten (OpenLine::Rewritten),
// since its value then no longer runs on. A failure
// once the file was written (its stored hash, the detail, COMMIT) rolls the
// database back and puts the file's old text back, so that file and stored
// hash still agree. The caller holds the database lock and no transaction.
Result<ProjectDetail> write_env_file_back(Connection& connection, const SecretBuffer& key,
                                          const WriteEnvFileRequest& request);

}  // namespace keyloft
