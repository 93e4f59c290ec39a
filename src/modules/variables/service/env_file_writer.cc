#include "modules/variables/service/env_file_writer.h"

#include <cerrno>

#include "modules/database/connection.h"
#include "modules/projects/write_leftovers.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/env_path_check.h"
#include "modules/variables/service/findings_after_write.h"
#include "modules/workspace/crypto.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

Result<EnvFileLocation> load_env_file_location(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT p.id, p.root_path, f.relative_path, f.file_hash "
                                         "FROM env_files f JOIN projects p ON p.id = f.project_id "
                                         "WHERE f.id = ?1"));
  query.bind(1, env_file_id);
  KL_ASSIGN_OR_RETURN(const bool found, query.step());
  if (!found) return AppError::not_found("env file");
  EnvFileLocation location;
  KL_ASSIGN_OR_RETURN(location.project_id, query.text(0));
  KL_ASSIGN_OR_RETURN(location.root_path, query.text(1));
  KL_ASSIGN_OR_RETURN(location.relative_path, query.text(2));
  KL_ASSIGN_OR_RETURN(location.file_hash, query.text(3));
  return location;
}

Result<std::string> env_file_path(const EnvFileLocation& location) {
  return env_file_path_in_project(location.root_path, location.relative_path);
}

Result<EntryKeyAndLine> entry_key_and_line(Connection& connection, std::string_view entry_id,
                                           std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT key_name, line_number FROM env_entries WHERE id = ?1 AND env_file_id = ?2"));
  query.bind(1, entry_id).bind(2, env_file_id);
  KL_ASSIGN_OR_RETURN(const bool found, query.step());
  if (!found) return no_rows_error();
  EntryKeyAndLine entry;
  KL_ASSIGN_OR_RETURN(entry.key_name, query.text(0));
  KL_ASSIGN_OR_RETURN(entry.line_number, query.integer(1));
  return entry;
}

Status ensure_hash_unchanged(std::string_view stored_hash, std::string_view content) {
  if (stored_hash.empty() || hash_content(content) == stored_hash) return {};
  return AppError::message(std::string(kEnvFileModifiedExternally));
}

Result<std::string> ensure_file_unchanged(std::string_view root_path, std::string_view relative_path,
                                          std::string_view stored_hash) {
  KL_ASSIGN_OR_RETURN(const std::string path, env_file_path_in_project(root_path, relative_path));
  KL_ASSIGN_OR_RETURN(std::string bytes, read_file_bytes(path));
  Status guard = ensure_hash_unchanged(stored_hash, bytes);
  if (!guard.ok()) {
    wipe_string(bytes);
    return std::move(guard).error();
  }
  return bytes;
}

namespace {

// The read shared by the two readers below; `missing_is_none` decides what
// a missing file is.
Result<std::optional<std::string>> read_for_rewrite(const std::string& path, SizeLimit limit,
                                                    bool missing_is_none) {
  const FileStatus info = file_status(path);
  if (!info.found()) {
    const int error = info.error;
    if (missing_is_none && (error == ENOENT || error == ENOTDIR)) return std::optional<std::string>();
    return io_error_from_errno(error);
  }
  if (limit == SizeLimit::Applies && info.size > kMaxWritableEnvFileBytes) {
    return AppError::message(std::string(kEnvFileTooLarge));
  }
  KL_ASSIGN_OR_RETURN(std::string text, read_file_utf8(path));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string> read_env_file_for_rewrite(const std::string& path, SizeLimit limit) {
  KL_ASSIGN_OR_RETURN(std::optional<std::string> text, read_for_rewrite(path, limit, false));
  if (!text) return io_error_from_errno(ENOENT);
  return std::move(*text);
}

Result<std::optional<std::string>> read_env_file_if_present(const std::string& path, SizeLimit limit) {
  return read_for_rewrite(path, limit, true);
}

Status write_env_text(const EnvFileLocation& location, const std::string& path, std::string_view text) {
  KL_TRY(ensure_folder_inside_project(location.root_path, parent_folder(path)));
  return replace_file_atomically(path, text);
}

Status store_file_hash(Connection& connection, std::string_view env_file_id, std::string_view text,
                       std::string_view time) {
  KL_ASSIGN_OR_RETURN(
      Statement update,
      connection.prepare(
          "UPDATE env_files SET file_hash = ?1, last_modified_at = ?2, updated_at = ?2 WHERE id = ?3"));
  update.bind(1, hash_content(text)).bind(2, time).bind(3, env_file_id);
  return update.run();
}

Status renumber_entries(Connection& connection, std::string_view env_file_id, std::string_view text,
                        std::string_view time) {
  ParsedEnvFile parsed = parse_env_text(text);
  WipeOnExit wipe_parsed(parsed);
  KL_ASSIGN_OR_RETURN(Statement update,
                      connection.prepare("UPDATE env_entries SET line_number = ?1, updated_at = ?2 "
                                         "WHERE env_file_id = ?3 AND key_name = ?4"));
  for (const ParsedEntry& entry : parsed.entries) {
    update.reset();
    update.bind(1, entry.line_number).bind(2, time).bind(3, env_file_id).bind(4, entry.key_name);
    KL_TRY(update.run());
  }
  return {};
}

namespace {

// What a write-back put on disk, so that a caller whose transaction fails
// can put the file back as it was.
struct WrittenBack {
  EnvFileLocation location;
  std::string path;
  // The file's text before the write.
  std::string previous;
  bool written = false;

  WrittenBack() = default;
  WrittenBack(const WrittenBack&) = delete;
  WrittenBack& operator=(const WrittenBack&) = delete;
  ~WrittenBack() { wipe_string(previous); }
};

Status write_lines_back(Connection& connection, const SecretBuffer& key, const WriteEnvFileRequest& request,
                        OpenLine open_line, WrittenBack& back) {
  KL_ASSIGN_OR_RETURN(back.location, load_env_file_location(connection, request.env_file_id));
  KL_ASSIGN_OR_RETURN(back.path, env_file_path(back.location));
  KL_ASSIGN_OR_RETURN(back.previous, read_env_file_for_rewrite(back.path, SizeLimit::Applies));
  KL_TRY(ensure_hash_unchanged(back.location.file_hash, back.previous));

  std::vector<std::string> lines = split_lines(back.previous);
  WipeOnExit wipe_lines(lines);
  const std::size_t read_lines = lines.size();
  const MultiLineValues before = find_multi_line_values(lines);
  std::vector<std::size_t> written_at;
  lines.reserve(lines.size() + request.entry_ids.size());
  for (const std::string& entry_id : request.entry_ids) {
    KL_ASSIGN_OR_RETURN(EntryKeyAndLine entry, entry_key_and_line(connection, entry_id, request.env_file_id));
    KL_ASSIGN_OR_RETURN(SecretBuffer value, decrypt_stored_entry(connection, key, entry_id));
    const std::optional<std::size_t> index = find_entry_line(lines, entry.key_name, entry.line_number);
    // A line this request already wrote is its own to write again.
    if (index && *index < read_lines) KL_TRY(ensure_line_may_change(lines, before, *index, open_line));
    KL_ASSIGN_OR_RETURN(std::string line, env_line_for_value(entry.key_name, value.view()));
    if (index) {
      wipe_string(lines[*index]);
      lines[*index] = std::move(line);
      written_at.push_back(*index);
    } else {
      written_at.push_back(lines.size());
      lines.push_back(std::move(line));
    }
  }
  // A written line may itself close a quote that a line above it opens.
  if (!written_at.empty()) {
    const MultiLineValues after = find_multi_line_values(lines);
    for (const std::size_t index : written_at) {
      KL_TRY(ensure_written_line_stands_alone(
          after, index, index < read_lines ? WrittenLine::InPlace : WrittenLine::Placed));
    }
  }

  std::string written = join_lines(lines);
  WipeOnExit wipe_written(written);
  written.push_back('\n');
  KL_TRY(write_env_text(back.location, back.path, written));
  back.written = true;
  remove_project_write_leftovers(connection, back.location.project_id);
  KL_TRY(store_file_hash(connection, request.env_file_id, written, now_rfc3339()));
  return refresh_after_write(connection, key, back.location.project_id, request.env_file_id);
}

}  // namespace

Result<std::string> write_entry_lines_back(Connection& connection, const SecretBuffer& key,
                                           const WriteEnvFileRequest& request) {
  WrittenBack back;
  KL_TRY(write_lines_back(connection, key, request, OpenLine::Refused, back));
  return back.location.project_id;
}

Result<ProjectDetail> write_env_file_back(Connection& connection, const SecretBuffer& key,
                                          const WriteEnvFileRequest& request) {
  WrittenBack back;
  std::optional<ProjectDetail> detail;
  // Under the write lock from the guard on: no other process can change the
  // stored hash between the check and the write, and the new hash is stored
  // with the file or not at all.
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    KL_TRY(write_lines_back(connection, key, request, OpenLine::Rewritten, back));
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, back.location.project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // The database holds the old hash again, also after a failed COMMIT, so
    // the file goes back to the old text. A failed atomic write left it as it
    // was already; a failure to put it back changes nothing of the reply.
    if (back.written) (void)write_env_text(back.location, back.path, back.previous);
    return outcome.error();
  }
  return std::move(*detail);
}

}  // namespace keyloft
