/*
 * Finds the keys an example file has and a target file lacks, and adds them to the target in one
 * of two ways. Both ways compare the stored key names of the two files through the same query
 * helpers and the same filter. The first appends lines to the file on disk, stores the new hash
 * and rescans, all inside one immediate transaction, and takes the file change back if anything
 * fails. The second only stores entries, numbered after the last stored line, then makes a
 * snapshot and refreshes the findings.
 */
#include "modules/variables/service/example_keys.h"

#include <optional>
#include <utility>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/findings_after_write.h"
#include "modules/variables/service/new_env_files.h"
#include "modules/workspace/entry_store.h"
#include "platform/file_io.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// An id without a row becomes an error here, which is how an unknown target is refused before any
// entry is stored.
Result<std::string> project_of_env_file(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT project_id FROM env_files WHERE id = ?1"));
  query.bind(1, env_file_id);
  KL_ASSIGN_OR_RETURN(const bool row, query.step());
  if (!row) return no_rows_error();
  return query.text(0);
}

Result<std::int64_t> last_stored_line(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT COALESCE(MAX(line_number), 0) FROM env_entries WHERE env_file_id = ?1"));
  query.bind(1, env_file_id);
  KL_ASSIGN_OR_RETURN(const bool row, query.step());
  if (!row) return no_rows_error();
  return query.integer(0);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const GeneratedEntry& entry) {
  json = nlohmann::ordered_json{
      {"key_name", entry.key_name}, {"env_file_id", entry.env_file_id}, {"line_number", entry.line_number}};
}

Result<std::vector<std::string>> key_names_in_file_order(Connection& connection,
                                                         std::string_view env_file_id) {
  // The key name breaks ties between entries on the same line, so the order of the added keys does
  // not depend on how the database happens to return rows.
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT key_name FROM env_entries WHERE env_file_id = "
                                         "?1 ORDER BY line_number, key_name"));
  query.bind(1, env_file_id);
  std::vector<std::string> names;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string name, query.text(0));
    names.push_back(std::move(name));
  }
  return names;
}

Result<std::set<std::string>> key_names_of_file(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT key_name FROM env_entries WHERE env_file_id = ?1"));
  query.bind(1, env_file_id);
  std::set<std::string> names;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string name, query.text(0));
    names.insert(std::move(name));
  }
  return names;
}

// Comparison is by exact text, so "api_key" counts as missing beside "API_KEY". A name listed
// twice in the input comes out twice, as nothing is removed but what is present.
std::vector<std::string> filter_missing_keys(const std::vector<std::string>& names,
                                             const std::set<std::string>& present) {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!present.contains(name)) missing.push_back(name);
  }
  return missing;
}

Result<ProjectDetail> add_missing_keys_from_example(Connection& connection, const SecretBuffer& key,
                                                    const AddMissingKeysFromExampleRequest& request) {
  // Parsed before the transaction starts, so a wrong mode is refused ahead of unknown ids and
  // without taking the write lock.
  KL_ASSIGN_OR_RETURN(const std::string fill_value, parse_value_mode(request.value_mode));
  const std::string& target_id = request.target_env_file_id;
  // Declared outside the transaction, since the previous state of the file it holds is needed
  // after the rollback to undo the write.
  EnvFileRewrite rewrite;
  std::string text;
  // Covers every way out of the function, early errors included, because the text holds the
  // target's values. Declared after the text, it is destroyed before it.
  WipeOnExit wipe_text(text);
  // The transaction body can only hand back a Status, so the project detail leaves it through this
  // variable.
  std::optional<ProjectDetail> detail;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    // Everything the new text is made of is read under the write lock: a
    // file or hash read before it may already be outdated by another
    // process's edit, which the write would then overwrite unseen.
    KL_ASSIGN_OR_RETURN(const EnvFileLocation example,
                        load_env_file_location(connection, request.example_env_file_id));
    KL_ASSIGN_OR_RETURN(const EnvFileLocation target, load_env_file_location(connection, target_id));
    // Besides the project, the root path has to match: the snapshot reason names both files by
    // relative path, which is clear only under one root.
    if (example.project_id != target.project_id || example.root_path != target.root_path) {
      return AppError::message(std::string(kExampleInOtherProject));
    }
    {
      // The bytes are not used for the keys, which come from stored entries. The check makes sure
      // those entries still describe the file on disk; after it the bytes have no use and are
      // wiped at once.
      KL_ASSIGN_OR_RETURN(std::string example_bytes,
                          ensure_file_unchanged(example.root_path, example.relative_path, example.file_hash));
      wipe_string(example_bytes);
    }
    KL_TRY(rewrite.read_current(connection, key, target_id, target,
                                RewriteReading(SizeLimit::None, MissingFile::IoError, FileContent::Bytes)));
    // Refers to the text held by the rewrite object, so no second copy of the values is made until
    // the new text is built.
    const std::string& previous = *rewrite.current();
    if (!is_valid_utf8(previous)) return AppError::message(std::string(kTargetNotUtf8));

    KL_ASSIGN_OR_RETURN(const std::set<std::string> present, key_names_of_file(connection, target_id));
    KL_ASSIGN_OR_RETURN(const std::vector<std::string> wanted,
                        key_names_in_file_order(connection, request.example_env_file_id));
    const std::vector<std::string> missing = filter_missing_keys(wanted, present);
    // Leaves before the line check and the write, so a target that lacks nothing succeeds even
    // when one of its lines has an open quote. The transaction ends normally with no change made
    // by this function.
    if (missing.empty()) {
      KL_ASSIGN_OR_RETURN(ProjectDetail unchanged, load_project_detail(connection, target.project_id));
      detail = std::move(unchanged);
      return {};
    }

    {
      // The split lines are further copies of the values; the inner block wipes them before the
      // new text is built.
      std::vector<std::string> lines = split_lines(previous);
      WipeOnExit wipe_lines(lines);
      KL_TRY(ensure_lines_may_follow(lines));
    }
    text = previous;
    // Grown as a secret grows: the blocks it outgrows hold the file's values.
    if (!text.empty() && text.back() != '\n') append_wiped(text, "\n");
    // A target "B=7" without a final line feed and a missing key A becomes "B=7", a line feed,
    // then the line for A. An empty target gets no leading blank line.
    for (const std::string& name : missing) {
      KL_ASSIGN_OR_RETURN(const std::string line, env_line_for_value(name, fill_value));
      append_wiped(text, line);
      append_wiped(text, "\n");
    }

    // The file is replaced before the COMMIT, and a file system change is not part of a rollback;
    // hence the take-back after a failed outcome.
    KL_TRY(rewrite.write(text));
    // Stored before the rescan takes the file in: it is then a file this
    // program wrote, also when only the workspace held it until now.
    KL_TRY(store_file_hash(connection, target_id, text, now_rfc3339()));
    // Uses the same open transaction, so a failed rescan also undoes the hash stored just above.
    KL_ASSIGN_OR_RETURN(
        ProjectDetail loaded,
        rescan_after_write(connection, key, target.project_id, target.root_path,
                           reason_added_missing_keys(target.relative_path, example.relative_path)));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // The database is as it was, also after a failed COMMIT, so the file goes
    // back to what it held, or away when the write created it. A failed
    // atomic write left it as it was already; a refusal wrote nothing.
    rewrite.take_back(EnvFileRewrite::Replaced::PutBack);
    return outcome.error();
  }
  // Both successful ways out of the transaction set the detail first, so it holds a value here.
  return std::move(*detail);
}

Result<std::vector<GeneratedEntry>> generate_from_example(Connection& connection, const SecretBuffer& key,
                                                          const GenerateFromExampleRequest& request) {
  // A view into the request's own buffer, so the secret is not copied into a plain string. A
  // missing default becomes an empty value.
  const std::string_view value = request.default_value ? request.default_value->view() : std::string_view();
  // Comes first so that a value that cannot be written is refused before any row exists; the rows
  // below are not held together by a transaction.
  KL_TRY(ensure_value_writable(value));
  KL_ASSIGN_OR_RETURN(const std::string project_id,
                      project_of_env_file(connection, request.target_env_file_id));
  KL_ASSIGN_OR_RETURN(const std::vector<std::string> wanted,
                      key_names_in_file_order(connection, request.example_env_file_id));
  KL_ASSIGN_OR_RETURN(const std::set<std::string> present,
                      key_names_of_file(connection, request.target_env_file_id));
  KL_ASSIGN_OR_RETURN(std::int64_t line_number, last_stored_line(connection, request.target_env_file_id));

  KL_ASSIGN_OR_RETURN(EnvEntryStore insert, EnvEntryStore::prepare(connection, ExistingEntry::Fails));
  std::vector<GeneratedEntry> generated;
  // The names already stored were filtered out, so the store is not asked to replace an entry of
  // the target. Each row gets its own id and time.
  for (const std::string& name : filter_missing_keys(wanted, present)) {
    ++line_number;
    const std::string id = new_uuid_v4();
    const std::string now = now_rfc3339();
    KL_TRY(insert.store(key, {id, project_id, request.target_env_file_id, name, value, line_number, now}));
    generated.push_back(GeneratedEntry{name, request.target_env_file_id, line_number});
  }
  // Made after the loop so that it includes the new rows, and also when the loop had nothing to
  // store.
  KL_TRY(create_version_snapshot(connection, key, project_id, request.target_env_file_id,
                                 kReasonGeneratedFromExample));
  // The refresh gets one transaction for itself. If it fails, the caller sees the error, though
  // the entries and the snapshot before it are not undone here.
  KL_TRY(connection.with_immediate_transaction(
      [&]() -> Status { return refresh_project_findings(connection, project_id); }));
  return generated;
}

}  // namespace keyloft
