#include "modules/variables/service/entry_edits.h"

#include <optional>

#include "modules/database/connection.h"
#include "modules/projects/write_leftovers.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/entry_values.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/findings_after_write.h"
#include "modules/workspace/entry_store.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// The unique index over (env_file_id, key_name) would give this text when
// the row is inserted; it is given before the file is touched instead.
AppError duplicate_key_error() {
  return AppError::database("UNIQUE constraint failed: env_entries.env_file_id, env_entries.key_name");
}

Result<bool> file_has_key(Connection& connection, std::string_view env_file_id, std::string_view key_name) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT 1 FROM env_entries WHERE env_file_id = ?1 AND key_name = ?2"));
  query.bind(1, env_file_id).bind(2, key_name);
  return query.step();
}

Status delete_entry_row(Connection& connection, std::string_view entry_id) {
  KL_ASSIGN_OR_RETURN(Statement remove, connection.prepare("DELETE FROM env_entries WHERE id = ?1"));
  remove.bind(1, entry_id);
  return remove.run();
}

Result<bool> file_has_no_entries(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT 1 FROM env_entries WHERE env_file_id = ?1 LIMIT 1"));
  query.bind(1, env_file_id);
  KL_ASSIGN_OR_RETURN(const bool any, query.step());
  return !any;
}

// Its parse issues and findings go with it; its snapshots keep their
// payloads and lose the link to it.
Status delete_env_file_row(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement remove, connection.prepare("DELETE FROM env_files WHERE id = ?1"));
  remove.bind(1, env_file_id);
  return remove.run();
}

// The new key's line: where the parser finds it in the new text, else the
// text's last line.
std::int64_t added_line_number(std::string_view text, std::string_view key_name) {
  ParsedEnvFile parsed = parse_env_text(text);
  WipeOnExit wipe_parsed(parsed);
  for (const ParsedEntry& entry : parsed.entries) {
    if (entry.key_name == key_name) return entry.line_number;
  }
  std::vector<std::string> lines = split_lines(text);
  WipeOnExit wipe_lines(lines);
  return static_cast<std::int64_t>(lines.size());
}

}  // namespace

Result<ProjectDetail> add_env_entry(Connection& connection, const SecretBuffer& key,
                                    const AddEnvEntryRequest& request) {
  const std::string_view value = request.value.view();
  KL_TRY(ensure_valid_env_key(request.key_name));
  KL_ASSIGN_OR_RETURN(std::string line, env_line_for_value(request.key_name, value));
  WipeOnExit wipe_line(line);

  std::optional<ProjectDetail> detail;
  EnvFileRewrite rewrite;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    const std::string now = now_rfc3339();
    // Read under the write lock: a hash read before it may already be
    // outdated by another process's edit, and the guard would then refuse.
    KL_ASSIGN_OR_RETURN(EnvFileLocation location, load_env_file_location(connection, request.env_file_id));
    KL_ASSIGN_OR_RETURN(const bool duplicate,
                        file_has_key(connection, request.env_file_id, request.key_name));
    if (duplicate) return duplicate_key_error();

    KL_TRY(rewrite.read_current(connection, key, request.env_file_id, std::move(location),
                                RewriteReading(SizeLimit::Applies, MissingFile::NoText)));
    const std::optional<std::string>& current = rewrite.current();
    std::string text;
    WipeOnExit wipe_text(text);
    if (current) {
      {
        std::vector<std::string> lines = split_lines(*current);
        WipeOnExit wipe_lines(lines);
        KL_TRY(ensure_lines_may_follow(lines));
      }
      const bool needs_feed = !current->empty() && current->back() != '\n';
      text.reserve(current->size() + 1 + line.size() + 1);
      text.append(*current);
      if (needs_feed) text.push_back('\n');
    }
    append_wiped(text, line);
    append_wiped(text, "\n");
    KL_TRY(rewrite.write(text));
    const std::string& project_id = rewrite.location().project_id;
    remove_project_write_leftovers(connection, project_id);

    const std::int64_t line_number = added_line_number(text, request.key_name);
    const std::string id = new_uuid_v4();
    KL_ASSIGN_OR_RETURN(EnvEntryStore insert, EnvEntryStore::prepare(connection, ExistingEntry::Fails));
    KL_TRY(
        insert.store(key, {id, project_id, request.env_file_id, request.key_name, value, line_number, now}));
    KL_TRY(store_file_hash(connection, request.env_file_id, text, now));
    const bool created = !current || rewrite.created_file();
    KL_TRY(refresh_after_write(connection, key, project_id, request.env_file_id, now,
                               created ? CreatedEnvFile::Yes : CreatedEnvFile::No));
    KL_TRY(create_version_snapshot(connection, key, project_id, request.env_file_id, kReasonEntryAdded));
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    rewrite.take_back(EnvFileRewrite::Replaced::Kept);
    return outcome.error();
  }
  return std::move(*detail);
}

Result<ProjectDetail> delete_env_entry(Connection& connection, const SecretBuffer& key,
                                       const DeleteEnvEntryRequest& request) {
  std::optional<ProjectDetail> detail;
  EnvFileRewrite rewrite;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    // Read under the write lock, with the file: another process's edit may
    // have moved the entry's line since any earlier look.
    KL_ASSIGN_OR_RETURN(const EntryLocation entry, find_entry(connection, request.entry_id));
    KL_ASSIGN_OR_RETURN(const EntryKeyAndLine stored,
                        entry_key_and_line(connection, request.entry_id, entry.env_file_id));
    const std::string now = now_rfc3339();
    // The row stays when another line still defines the key: the entry then
    // holds the definition that remains, under the id the window knows.
    bool key_still_defined = false;
    KL_ASSIGN_OR_RETURN(EnvFileLocation location, load_env_file_location(connection, entry.env_file_id));
    KL_TRY(rewrite.read_current(connection, key, entry.env_file_id, std::move(location),
                                RewriteReading(SizeLimit::None, MissingFile::NoText, FileContent::Utf8Text,
                                               NotOnDisk::ChangesWorkspaceOnly)));
    if (const std::optional<std::string>& current = rewrite.current()) {
      std::vector<std::string> lines = split_lines(*current);
      WipeOnExit wipe_lines(lines);
      const std::optional<std::size_t> index = find_entry_line(lines, entry.key_name, stored.line_number);
      if (index) {
        KL_TRY(ensure_line_may_change(lines, find_multi_line_values(lines), *index, OpenLine::Refused));
        wipe_string(lines[*index]);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*index));
        key_still_defined = find_entry_line(lines, entry.key_name, 0).has_value();
      }
      if (!key_still_defined) KL_TRY(delete_entry_row(connection, request.entry_id));
      std::string written;
      WipeOnExit wipe_written(written);
      if (!lines.empty()) {
        written = join_lines(lines);
        written.push_back('\n');
      }
      KL_TRY(rewrite.write(written));
      remove_project_write_leftovers(connection, entry.project_id);
      KL_TRY(renumber_entries(connection, entry.env_file_id, written, now));
      KL_TRY(store_file_hash(connection, entry.env_file_id, written, now));
    } else {
      // No file holds the entry: one of a known hash is missing on disk, or
      // only the workspace holds the file. The row alone goes.
      KL_TRY(delete_entry_row(connection, request.entry_id));
    }
    // A file that only the workspace holds changed nothing on disk.
    if (!rewrite.changes_workspace_only()) {
      KL_TRY(refresh_after_write(connection, key, entry.project_id, entry.env_file_id, now,
                                 rewrite.created_file() ? CreatedEnvFile::Yes : CreatedEnvFile::No));
    }
    KL_TRY(
        create_version_snapshot(connection, key, entry.project_id, entry.env_file_id, kReasonEntryDeleted));
    if (rewrite.changes_workspace_only()) {
      // Such a file goes with its last entry, after the snapshot of it.
      KL_ASSIGN_OR_RETURN(const bool emptied, file_has_no_entries(connection, entry.env_file_id));
      if (emptied) KL_TRY(delete_env_file_row(connection, entry.env_file_id));
    }
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, entry.project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    rewrite.take_back(EnvFileRewrite::Replaced::Kept);
    return outcome.error();
  }
  return std::move(*detail);
}

}  // namespace keyloft
