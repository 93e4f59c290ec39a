/*
 * Rewrites env files on disk together with their stored hash and entries. EnvFileRewrite carries
 * one write through its steps: read_current settles the path and either reads the file and checks
 * its hash or builds the text from decrypted entries, write replaces or creates the file, and
 * take_back deals with the disk after a failure. write_lines_back drives the first two, changes
 * lines between them and refreshes the database afterwards. Its two callers differ in who owns the
 * transaction and in how a line with an unclosed quote is treated. Lines and texts hold plain
 * values, hence the WipeOnExit guards.
 */
#include "modules/variables/service/env_file_writer.h"

#include "modules/database/connection.h"
#include "modules/projects/scanner.h"
#include "modules/projects/write_leftovers.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/env_path_check.h"
#include "modules/variables/service/findings_after_write.h"
#include "modules/workspace/crypto.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/made_folders.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

Result<EnvFileLocation> load_env_file_location(Connection& connection, std::string_view env_file_id) {
  // The inner join means that a file row without its project counts as not found too.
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
  // Matching on the file as well keeps a request for one file from writing an entry of another
  // into it.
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
  // The comparison is on content, not on times: a file that was saved again with the same bytes
  // still passes.
  if (!stored_hash.empty() && hash_content(content) == stored_hash) return {};
  return AppError::message(std::string(kEnvFileModifiedExternally));
}

Status ensure_nothing_stands_at(const std::string& path, std::string_view relative_path) {
  // The link itself is looked at, so a link whose target is gone still counts as something
  // standing there.
  const FileStatus status = link_status(path);
  if (status.missing()) return {};
  if (!status.found()) return io_error_from_errno(status.error);
  if (status.kind == FileKind::Regular) return AppError::message(std::string(kEnvFileModifiedExternally));
  std::string text(relative_path);
  text.append(" on disk is not a regular file; move it away to write this file");
  return AppError::message(std::move(text));
}

Status ensure_scan_reads_back(std::string_view root_path, std::string_view relative_path) {
  // Once a folder is missing, what lies below it is made by the write, and
  // only its names can still be ones the scanner passes over.
  bool on_disk = true;
  // Each slash ends one folder: "a/b/.env" checks "a", then "a/b" with the name "b", and never the
  // file name itself. A path without a slash, such as ".env", passes without a look at the disk.
  for (std::size_t slash = relative_path.find('/'); slash != std::string_view::npos;
       slash = relative_path.find('/', slash + 1)) {
    const std::string_view folder = relative_path.substr(0, slash);
    const std::size_t above = folder.rfind('/');
    const std::string_view name = above == std::string_view::npos ? folder : folder.substr(above + 1);
    if (is_on_scan_skip_list(name)) {
      std::string text(folder);
      text.append(" is passed over by every scan; a file written there is not read back");
      return AppError::message(std::move(text));
    }
    if (!on_disk) continue;
    const FileStatus status = link_status(join_path(root_path, folder));
    if (status.missing()) {
      on_disk = false;
    } else if (!status.found()) {
      return io_error_from_errno(status.error);
    } else if (status.kind == FileKind::Link) {
      std::string text(folder);
      text.append(" is a link; a file written there is not read back by a scan");
      return AppError::message(std::move(text));
    }
  }
  return {};
}

Result<std::string> ensure_file_unchanged(std::string_view root_path, std::string_view relative_path,
                                          std::string_view stored_hash) {
  KL_ASSIGN_OR_RETURN(const std::string path, env_file_path_in_project(root_path, relative_path));
  // With an empty hash the function cannot succeed: either something stands at the path and is
  // refused here, or the read below fails. If a file appears in between, the hash guard refuses
  // it, as an empty hash matches nothing.
  if (stored_hash.empty()) KL_TRY(ensure_nothing_stands_at(path, relative_path));
  KL_ASSIGN_OR_RETURN(std::string bytes, read_file_bytes(path));
  Status guard = ensure_hash_unchanged(stored_hash, bytes);
  if (!guard.ok()) {
    wipe_string(bytes);
    return std::move(guard).error();
  }
  return bytes;
}

namespace {

// The nearest folder of `folder` or above it that exists (links followed).
Result<std::string> nearest_existing_folder(std::string folder) {
  // For /p/a/b where only /p exists, this looks at /p/a/b and /p/a and then returns /p. A folder
  // that is its own parent ends the climb, and a failure other than a missing folder ends it at
  // once.
  while (true) {
    const FileStatus status = file_status(folder);
    if (status.found()) return folder;
    const std::string above = parent_folder(folder);
    if (!status.missing() || above == folder) return io_error_from_errno(status.error);
    folder = above;
  }
}

// The current content of a file whose hash is known; none for a missing
// file read with MissingFile::NoText.
Result<std::optional<std::string>> read_from_disk(const std::string& path, const RewriteReading& how) {
  const FileStatus info = file_status(path);
  if (!info.found()) {
    if (info.missing() && how.missing == MissingFile::NoText) return std::optional<std::string>();
    // The guard later hashes this empty text, so a missing file passes only if the stored hash is
    // that of an empty file.
    if (info.missing() && how.missing == MissingFile::EmptyText) {
      return std::optional<std::string>(std::string());
    }
    return io_error_from_errno(info.error);
  }
  // The size comes from the status, so an oversized file is refused without being loaded. The
  // limit itself is allowed: 1,048,576 bytes pass, 1,048,577 do not.
  if (how.limit == SizeLimit::Applies && info.size > kMaxWritableEnvFileBytes) {
    return AppError::message(std::string(kEnvFileTooLarge));
  }
  KL_ASSIGN_OR_RETURN(std::string text,
                      how.content == FileContent::Bytes ? read_file_bytes(path) : read_file_utf8(path));
  return std::optional<std::string>(std::move(text));
}

// The refusal for the stored values that cannot be lines, in line order:
// one can be changed or deleted; of several, changing one still leaves the
// others, so only their deletes are proposed.
AppError stored_values_not_writable(const std::vector<std::string>& key_names) {
  if (key_names.size() == 1) {
    std::string text = "the stored value of ";
    text.append(key_names.front()).append(" cannot be written to a file: change or delete ");
    text.append(key_names.front()).append(" first");
    return AppError::message(std::move(text));
  }
  std::string text = "the stored values of ";
  for (std::size_t i = 0; i < key_names.size(); ++i) {
    if (i > 0) text.append(", ");
    text.append(key_names[i]);
  }
  text.append(" cannot be written to a file: delete them first");
  return AppError::message(std::move(text));
}

// What is needed to decrypt an entry and name its line. It holds no value, so a list of these is
// not wiped.
struct StoredKey {
  std::string id;
  std::string key_name;
};

// The text of a file that only the workspace holds: its stored entries in
// their line order, a line each.
Result<std::string> text_of_stored_entries(Connection& connection, const SecretBuffer& key,
                                           std::string_view env_file_id) {
  std::vector<StoredKey> keys;
  {
    // The rows are gathered first, and the block closes this query before decryption starts its
    // own. The key name settles the order of entries that share a line number.
    KL_ASSIGN_OR_RETURN(Statement query,
                        connection.prepare("SELECT id, key_name FROM env_entries WHERE env_file_id = ?1 "
                                           "ORDER BY line_number, key_name"));
    query.bind(1, env_file_id);
    while (true) {
      KL_ASSIGN_OR_RETURN(const bool row, query.step());
      if (!row) break;
      StoredKey next;
      KL_ASSIGN_OR_RETURN(next.id, query.text(0));
      KL_ASSIGN_OR_RETURN(next.key_name, query.text(1));
      keys.push_back(std::move(next));
    }
  }
  std::vector<std::string> lines;
  WipeOnExit wipe_lines(lines);
  // Sized once: a vector that grows frees its old block of lines unwiped.
  lines.reserve(keys.size());
  std::vector<std::string> not_writable;
  for (const StoredKey& stored : keys) {
    KL_ASSIGN_OR_RETURN(SecretBuffer value, decrypt_stored_entry(connection, key, stored.id));
    Result<std::string> line = env_line_for_value(stored.key_name, value.view());
    if (!line.ok()) {
      // Collected rather than returned at once, so that the refusal can name all the keys that
      // stand in the way.
      not_writable.push_back(stored.key_name);
      continue;
    }
    lines.push_back(std::move(line).value());
  }
  if (!not_writable.empty()) return stored_values_not_writable(not_writable);
  // No entries give an empty text, without the line feed that would otherwise make it one blank
  // line.
  if (lines.empty()) return std::string();
  std::string text = join_lines(lines);
  // join_lines leaves room for this one.
  text.push_back('\n');
  return text;
}

// Puts `text` on disk as the whole file at `path` (from env_file_path of
// `location`): its folder must resolve inside the project root, and the file
// is replaced atomically, keeping its permission bits.
Status write_env_text(const EnvFileLocation& location, const std::string& path, std::string_view text) {
  KL_TRY(ensure_folder_inside_project(location.root_path, parent_folder(path)));
  return replace_file_atomically(path, text);
}

}  // namespace

Status prepare_folder_inside_project(const std::string& root_path, const std::string& folder,
                                     std::vector<std::string>& made) {
  KL_ASSIGN_OR_RETURN(const std::string existing, nearest_existing_folder(folder));
  KL_TRY(ensure_folder_inside_project(root_path, existing));
  KL_ASSIGN_OR_RETURN(made, make_missing_folders(folder));
  return ensure_folder_inside_project(root_path, folder);
}

EnvFileRewrite::~EnvFileRewrite() {
  // The old text stays in memory for take_back, so it is wiped only here, after success and
  // failure alike.
  if (current_) wipe_string(*current_);
}

Status EnvFileRewrite::read_current(Connection& connection, const SecretBuffer& key,
                                    std::string_view env_file_id, EnvFileLocation location,
                                    const RewriteReading& how) {
  location_ = std::move(location);
  KL_ASSIGN_OR_RETURN(path_, env_file_path(location_));
  // This comes before ensure_scan_reads_back because nothing will be written: entries of a file
  // below a skipped folder can still be deleted or reordered.
  if (location_.file_hash.empty() && how.not_on_disk == NotOnDisk::ChangesWorkspaceOnly) {
    KL_TRY(ensure_nothing_stands_at(path_, location_.relative_path));
    changes_workspace_only_ = true;
    return {};
  }
  KL_TRY(ensure_scan_reads_back(location_.root_path, location_.relative_path));
  if (location_.file_hash.empty()) {
    // Looked at before any entry is decrypted; create_new_file in write looks again, as something
    // may appear in between.
    KL_TRY(ensure_nothing_stands_at(path_, location_.relative_path));
    KL_ASSIGN_OR_RETURN(std::string text, text_of_stored_entries(connection, key, env_file_id));
    current_ = std::move(text);
    makes_new_file_ = true;
    return {};
  }
  KL_ASSIGN_OR_RETURN(current_, read_from_disk(path_, how));
  // Without a text there is nothing to compare, and the caller has to test current() before using
  // it.
  if (current_) return ensure_hash_unchanged(location_.file_hash, *current_);
  return {};
}

Status EnvFileRewrite::write(std::string_view text) {
  if (!makes_new_file_) {
    KL_TRY(write_env_text(location_, path_, text));
    replaced_ = true;
    return {};
  }
  KL_TRY(prepare_folder_inside_project(location_.root_path, parent_folder(path_), made_folders_));
  KL_ASSIGN_OR_RETURN(const CreateNewOutcome made, create_new_file(path_, text));
  // Something came to stand at the path since it was looked at.
  if (made == CreateNewOutcome::AlreadyExists) {
    return AppError::message(std::string(kEnvFileModifiedExternally));
  }
  // From here on take_back may remove the file. After AlreadyExists the flag stays false, so a
  // file that something else put there is left alone.
  created_ = true;
  return {};
}

void EnvFileRewrite::take_back(Replaced replaced) {
  // The file goes first, since a folder that still holds it is not empty. The flags and the list
  // are cleared, so a second call finds nothing left to undo.
  if (created_) (void)remove_file(path_);
  created_ = false;
  remove_made_folders(made_folders_);
  made_folders_.clear();
  if (replaced_ && replaced == Replaced::PutBack && current_) {
    (void)write_env_text(location_, path_, *current_);
  }
  replaced_ = false;
}

Status store_file_hash(Connection& connection, std::string_view env_file_id, std::string_view text,
                       std::string_view time) {
  KL_ASSIGN_OR_RETURN(
      Statement update,
      connection.prepare(
          "UPDATE env_files SET file_hash = ?1, last_modified_at = ?2, updated_at = ?2 WHERE id = ?3"));
  // The text must be exactly what was written, final line feed included, because the next guard
  // hashes the file as read. The time is bound once and fills both time columns.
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
    // One prepared statement serves all the keys and has to be reset before it is bound again.
    update.reset();
    update.bind(1, entry.line_number).bind(2, time).bind(3, env_file_id).bind(4, entry.key_name);
    KL_TRY(update.run());
  }
  return {};
}

namespace {

Status write_lines_back(Connection& connection, const SecretBuffer& key, const WriteEnvFileRequest& request,
                        OpenLine open_line, std::string_view now, EnvFileRewrite& rewrite) {
  KL_ASSIGN_OR_RETURN(EnvFileLocation location, load_env_file_location(connection, request.env_file_id));
  // The default reading applies the size limit, fails on a missing file and builds the text of one
  // that only the workspace holds, so current() has a text whenever this succeeds.
  KL_TRY(rewrite.read_current(connection, key, request.env_file_id, std::move(location), RewriteReading()));

  std::vector<std::string> lines = split_lines(*rewrite.current());
  WipeOnExit wipe_lines(lines);
  // Indexes below this were in the text as read; those from it on were appended by this request.
  // With 3 lines read, the first key that has no line lands at index 3.
  const std::size_t read_lines = lines.size();
  const MultiLineValues before = find_multi_line_values(lines);
  std::vector<std::size_t> written_at;
  // At most one line is added per entry id, so this room suffices and no growth leaves an unwiped
  // block behind.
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
    // Run once all lines are in place, because a line written later can change how an earlier one
    // reads.
    const MultiLineValues after = find_multi_line_values(lines);
    for (const std::size_t index : written_at) {
      KL_TRY(ensure_written_line_stands_alone(
          after, index, index < read_lines ? WrittenLine::InPlace : WrittenLine::Placed));
    }
  }

  std::string written = join_lines(lines);
  WipeOnExit wipe_written(written);
  written.push_back('\n');
  // Up to here nothing on disk has changed. The file is written before its hash is stored, so a
  // failure below leaves the new text on disk for the caller's take_back to deal with.
  KL_TRY(rewrite.write(written));
  const EnvFileLocation& at = rewrite.location();
  remove_project_write_leftovers(connection, at.project_id);
  KL_TRY(store_file_hash(connection, request.env_file_id, written, now));
  return refresh_after_write(connection, key, at.project_id, request.env_file_id, now,
                             rewrite.created_file() ? CreatedEnvFile::Yes : CreatedEnvFile::No);
}

}  // namespace

Result<std::string> write_entry_lines_back(Connection& connection, const SecretBuffer& key,
                                           const WriteEnvFileRequest& request, std::string_view now,
                                           EnvFileRewrite& rewrite) {
  KL_TRY(write_lines_back(connection, key, request, OpenLine::Refused, now, rewrite));
  return rewrite.location().project_id;
}

Result<ProjectDetail> write_env_file_back(Connection& connection, const SecretBuffer& key,
                                          const WriteEnvFileRequest& request) {
  // Declared outside the transaction because take_back has to run after the rollback and needs the
  // old text held here.
  EnvFileRewrite rewrite;
  std::optional<ProjectDetail> detail;
  // Under the write lock from the guard on: no other process can change the
  // stored hash between the check and the write, and the new hash is stored
  // with the file or not at all.
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    const std::string now = now_rfc3339();
    KL_TRY(write_lines_back(connection, key, request, OpenLine::Rewritten, now, rewrite));
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, rewrite.location().project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // The database holds the old hash again, also after a failed COMMIT, so
    // the file goes back to the old text. A failed atomic write left it as it
    // was already.
    rewrite.take_back(EnvFileRewrite::Replaced::PutBack);
    return outcome.error();
  }
  return std::move(*detail);
}

}  // namespace keyloft
