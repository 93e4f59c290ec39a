#include "modules/projects/scan_persister.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/git_safety.h"
#include "modules/projects/health.h"
#include "modules/snapshots/snapshot_payload.h"
#include "modules/snapshots/snapshots.h"
#include "modules/workspace/crypto.h"
#include "modules/workspace/entry_store.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

constexpr char kProjectFallbackName[] = "Project";

// Reads a two-column (text, text) query into a map from the first to the second.
Result<std::map<std::string, std::string>> read_text_map(Statement& query) {
  std::map<std::string, std::string> rows;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string name, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string id, query.text(1));
    rows.insert_or_assign(std::move(name), std::move(id));
  }
  return rows;
}

// Deletes the rows of `stored` whose name is not in `seen`, in byte order of
// the name, one statement run per row.
Status delete_unseen(Statement& remove, const std::map<std::string, std::string>& stored,
                     const std::set<std::string>& seen) {
  for (const auto& [name, id] : stored) {
    if (seen.contains(name)) continue;
    remove.reset();
    remove.bind(1, id);
    KL_TRY(remove.run());
  }
  return {};
}

// The statements one call runs per file and per entry, prepared once.
struct FileStatements {
  Statement upsert_file;
  StoredEntryReader stored_entries;
  EnvEntryStore upsert_entry;
  Statement delete_entry;
  Statement stored_issues;
  Statement clear_issues;
  Statement insert_issue;
};

Result<FileStatements> prepare_file_statements(Connection& connection) {
  KL_ASSIGN_OR_RETURN(
      Statement upsert_file,
      connection.prepare("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                         "exists_on_disk, last_modified_at, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8) "
                         "ON CONFLICT(project_id, relative_path) DO UPDATE SET "
                         "file_hash = excluded.file_hash, last_modified_at = excluded.last_modified_at, "
                         "updated_at = excluded.updated_at"));
  KL_ASSIGN_OR_RETURN(StoredEntryReader stored_entries, StoredEntryReader::prepare(connection));
  KL_ASSIGN_OR_RETURN(EnvEntryStore upsert_entry,
                      EnvEntryStore::prepare(connection, ExistingEntry::Replaced));
  KL_ASSIGN_OR_RETURN(Statement delete_entry, connection.prepare("DELETE FROM env_entries WHERE id = ?1"));
  // In the order they were inserted, which is the parser's.
  KL_ASSIGN_OR_RETURN(Statement stored_issues,
                      connection.prepare("SELECT issue_type, line_number, message FROM parse_issues "
                                         "WHERE env_file_id = ?1 ORDER BY rowid"));
  KL_ASSIGN_OR_RETURN(Statement clear_issues,
                      connection.prepare("DELETE FROM parse_issues WHERE env_file_id = ?1"));
  KL_ASSIGN_OR_RETURN(
      Statement insert_issue,
      connection.prepare("INSERT INTO parse_issues (id, env_file_id, issue_type, line_number, message) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)"));
  return FileStatements{std::move(upsert_file),  std::move(stored_entries), std::move(upsert_entry),
                        std::move(delete_entry), std::move(stored_issues),  std::move(clear_issues),
                        std::move(insert_issue)};
}

// Whether the rows `stored` answers are `items`, one for one in their
// order, as `same(stored, item)` tells of each row; `stored` is reset after.
template <class Item, class Same>
Result<bool> stored_rows_are(Statement& stored, const std::vector<Item>& items, Same same) {
  auto compare = [&]() -> Result<bool> {
    for (const Item& item : items) {
      KL_ASSIGN_OR_RETURN(const bool row, stored.step());
      if (!row) return false;
      KL_ASSIGN_OR_RETURN(const bool equal, same(stored, item));
      if (!equal) return false;
    }
    KL_ASSIGN_OR_RETURN(const bool more, stored.step());
    return !more;
  };
  Result<bool> answer = compare();
  stored.reset();
  return answer;
}

// Whether the file's stored parse issues are `issues`, in their order.
Result<bool> issues_stored(Statement& stored_issues, const std::string& env_file_id,
                           const std::vector<ParseIssue>& issues) {
  stored_issues.reset();
  stored_issues.bind(1, env_file_id);
  return stored_rows_are(stored_issues, issues, [](Statement& row, const ParseIssue& issue) -> Result<bool> {
    KL_ASSIGN_OR_RETURN(const std::string issue_type, row.text(0));
    KL_ASSIGN_OR_RETURN(const std::int64_t line_number, row.integer(1));
    KL_ASSIGN_OR_RETURN(const std::string message, row.text(2));
    return issue_type == issue.issue_type && line_number == issue.line_number && message == issue.message;
  });
}

// `written_at`, when given, is stored as the file's last_modified_at in
// place of its time on disk: the time of the write that made the file.
Status persist_file(FileStatements& sql, const SecretBuffer& key, std::string_view project_id,
                    const std::string& env_file_id, const ScannedEnvFile& file, const std::string& now,
                    std::optional<std::string_view> written_at = std::nullopt) {
  sql.upsert_file.reset();
  sql.upsert_file.bind(1, env_file_id)
      .bind(2, project_id)
      .bind(3, file.relative_path)
      .bind(4, file.environment_name)
      .bind(5, file.file_hash)
      .bind(6, written_at.value_or(file.last_modified_at))
      .bind(7, now)
      .bind(8, now);
  KL_TRY(sql.upsert_file.run());

  // Each key's row holds its last definition, stored where the key first
  // appears, so that new keys are inserted in the file's order.
  struct KeyToStore {
    const ParsedEntry* last = nullptr;
    std::string stored_id;
    bool kept = false;
    bool done = false;
  };
  std::unordered_map<std::string_view, KeyToStore> keys;
  keys.reserve(file.parsed.entries.size());
  for (const ParsedEntry& entry : file.parsed.entries) keys[entry.key_name].last = &entry;

  // Only a row that would change is written: a rescan of a large file, or
  // the sync after an edit of one of its lines, costs a decryption per key
  // instead of an encryption and a row update. Each stored row is compared
  // as it is read, while its texts are at hand; the writes come after.
  EntryValueOpener opener(key);
  std::vector<std::string> unseen;
  KL_TRY(sql.stored_entries.each(env_file_id, [&](const StoredEntry& stored) -> Status {
    const auto found = keys.find(stored.key_name);
    if (found == keys.end()) {
      unseen.emplace_back(stored.id);
      return {};
    }
    KeyToStore& to_store = found->second;
    to_store.stored_id = std::string(stored.id);
    const ParsedEntry& entry = *to_store.last;
    to_store.kept = holds_entry(
        opener, stored,
        {stored.id, project_id, env_file_id, entry.key_name, entry.value, entry.line_number, now});
    return {};
  }));

  for (const ParsedEntry& first : file.parsed.entries) {
    KeyToStore& to_store = keys.at(first.key_name);
    if (to_store.done) continue;
    to_store.done = true;
    if (to_store.kept) continue;
    const ParsedEntry& entry = *to_store.last;
    const std::string entry_id = to_store.stored_id.empty() ? new_uuid_v4() : to_store.stored_id;
    const EnvEntryRow row{entry_id,    project_id,        env_file_id, entry.key_name,
                          entry.value, entry.line_number, now};
    KL_TRY(sql.upsert_entry.store(key, row));
  }
  for (const std::string& id : unseen) {
    sql.delete_entry.reset();
    sql.delete_entry.bind(1, id);
    KL_TRY(sql.delete_entry.run());
  }

  KL_ASSIGN_OR_RETURN(const bool issues_kept,
                      issues_stored(sql.stored_issues, env_file_id, file.parsed.issues));
  if (issues_kept) return {};
  sql.clear_issues.reset();
  sql.clear_issues.bind(1, env_file_id);
  KL_TRY(sql.clear_issues.run());
  for (const ParseIssue& issue : file.parsed.issues) {
    sql.insert_issue.reset();
    sql.insert_issue.bind(1, new_uuid_v4())
        .bind(2, env_file_id)
        .bind(3, issue.issue_type)
        .bind(4, issue.line_number)
        .bind(5, issue.message);
    KL_TRY(sql.insert_issue.run());
  }
  return {};
}

Status run_with_project(Connection& connection, std::string_view sql, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement statement, connection.prepare(sql));
  statement.bind(1, project_id);
  return statement.run();
}

// The stored files of the project that were never read from disk (no hash
// known: a bundle brought them) and hold at least one entry, id by path:
// only their values live nowhere else.
Result<std::map<std::string, std::string>> files_never_read(Connection& connection,
                                                            std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT f.relative_path, f.id FROM env_files f WHERE f.project_id = ?1 "
                         "AND f.file_hash = '' AND EXISTS (SELECT 1 FROM env_entries e "
                         "WHERE e.env_file_id = f.id)"));
  query.bind(1, project_id);
  return read_text_map(query);
}

// The entries stored for `env_file_id`, each value decrypted into a wiped
// buffer, ordered by line.
Result<std::vector<SnapshotEntryPayload>> stored_entries_of(Connection& connection, const SecretBuffer& key,
                                                            std::string_view project_id,
                                                            std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(SnapshotPayload stored,
                      collect_project_payload(connection, key, project_id, env_file_id));
  return std::move(stored.env_files.front().entries);
}

// Whether the entries `file` would be stored with (distinct keys, the last
// definition of a repeated key winning) differ from `stored` by a key more
// or less or by any value.
bool differs_from_stored(const std::vector<SnapshotEntryPayload>& stored, const ScannedEnvFile& file) {
  std::map<std::string_view, std::string_view> scanned;
  for (const ParsedEntry& entry : file.parsed.entries) scanned.insert_or_assign(entry.key_name, entry.value);
  // A file stores each key once, so equal counts and every stored key found
  // with its value leave no scanned key over.
  if (stored.size() != scanned.size()) return true;
  for (const SnapshotEntryPayload& entry : stored) {
    const auto found = scanned.find(entry.key_name);
    if (found == scanned.end() || found->second != entry.value.view()) return true;
  }
  return false;
}

// Whether two stored files hold the same keys with the same values, in any
// line order (each stores a key once).
bool same_entries(const std::vector<SnapshotEntryPayload>& left,
                  const std::vector<SnapshotEntryPayload>& right) {
  if (left.size() != right.size()) return false;
  std::map<std::string_view, std::string_view> values;
  for (const SnapshotEntryPayload& entry : left) values.emplace(entry.key_name, entry.value.view());
  for (const SnapshotEntryPayload& entry : right) {
    const auto found = values.find(entry.key_name);
    if (found == values.end() || found->second != entry.value.view()) return false;
  }
  return true;
}

// Whether `candidate` is a name a copy of `relative_path` is kept under:
// "{path}.bundle" or "{path}.bundle-N", N from 2 written without leading
// zeros, as free_kept_path names them.
bool is_kept_path_of(std::string_view candidate, std::string_view relative_path) {
  constexpr std::string_view kSuffix = ".bundle";
  if (!candidate.starts_with(relative_path)) return false;
  candidate.remove_prefix(relative_path.size());
  if (!candidate.starts_with(kSuffix)) return false;
  candidate.remove_prefix(kSuffix.size());
  if (candidate.empty()) return true;
  if (!candidate.starts_with('-')) return false;
  candidate.remove_prefix(1);
  if (candidate.empty() || candidate.front() == '0' || candidate == "1") return false;
  return std::all_of(candidate.begin(), candidate.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a copy of `relative_path` kept earlier holds `entries` already: a
// file of the project never read from disk, at one of the copy names, that
// this scan does not take in from disk. Merging the same bundle again brings
// the values such a copy holds back to the path; they need no second copy.
Result<bool> kept_copy_holds(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                             const std::map<std::string, std::string>& never_read,
                             const std::set<std::string>& scanned, const std::string& relative_path,
                             const std::vector<SnapshotEntryPayload>& entries) {
  for (auto at = never_read.lower_bound(relative_path); at != never_read.end(); ++at) {
    const auto& [path, id] = *at;
    if (!path.starts_with(relative_path)) break;
    if (!is_kept_path_of(path, relative_path) || scanned.contains(path)) continue;
    KL_ASSIGN_OR_RETURN(const std::vector<SnapshotEntryPayload> copy,
                        stored_entries_of(connection, key, project_id, id));
    if (same_entries(copy, entries)) return true;
  }
  return false;
}

// The first of "{path}.bundle", "{path}.bundle-2", ... that the project
// stores no file at, the scan found no file at, and nothing stands at on
// disk (a link or a folder counts as much as a file).
std::string free_kept_path(std::string_view root_path, const std::string& relative_path,
                           const std::map<std::string, std::string>& stored,
                           const std::set<std::string>& scanned) {
  for (int n = 1;; ++n) {
    std::string candidate = relative_path + ".bundle";
    if (n > 1) candidate += "-" + std::to_string(n);
    if (stored.contains(candidate) || scanned.contains(candidate)) continue;
    if (link_status(join_path(root_path, candidate)).found()) continue;
    return candidate;
  }
}

// Renames the stored file `env_file_id` to `kept_path`. Its entries stay as
// they are: their values are sealed to the project, the file's id and the
// key, none of which changes.
Status move_stored_file(Connection& connection, std::string_view env_file_id, std::string_view kept_path,
                        std::string_view now) {
  KL_ASSIGN_OR_RETURN(
      Statement move,
      connection.prepare("UPDATE env_files SET relative_path = ?2, environment_name = ?3, "
                         "file_hash = '', exists_on_disk = 0, updated_at = ?4 WHERE id = ?1"));
  move.bind(1, env_file_id).bind(2, kept_path).bind(3, environment_name_for_path(kept_path)).bind(4, now);
  return move.run();
}

std::optional<std::string> mapped_file_id(const StoredFileIds& file_ids,
                                          const std::optional<std::string>& relative_path) {
  if (!relative_path) return std::nullopt;
  const auto found = file_ids.find(*relative_path);
  if (found == file_ids.end()) return std::nullopt;
  return found->second;
}

// Whether the project's stored health findings are `findings`, in their
// order, each with the file `file_ids` maps its path to. A write that leaves
// the findings as they were (most edits of a value) then writes none of
// them, however many a large project has.
Result<bool> health_findings_stored(Connection& connection, std::string_view project_id,
                                    const std::vector<PendingFinding>& findings,
                                    const StoredFileIds& file_ids) {
  // In the order they were inserted, which is analyze_health's.
  KL_ASSIGN_OR_RETURN(Statement stored,
                      connection.prepare("SELECT env_file_id, key_name, severity, finding_type, message "
                                         "FROM health_findings WHERE project_id = ?1 ORDER BY rowid"));
  stored.bind(1, project_id);
  return stored_rows_are(
      stored, findings, [&](Statement& row, const PendingFinding& finding) -> Result<bool> {
        KL_ASSIGN_OR_RETURN(const std::optional<std::string> env_file_id, row.optional_text(0));
        KL_ASSIGN_OR_RETURN(const std::optional<std::string> key_name, row.optional_text(1));
        KL_ASSIGN_OR_RETURN(const std::string severity, row.text(2));
        KL_ASSIGN_OR_RETURN(const std::string finding_type, row.text(3));
        KL_ASSIGN_OR_RETURN(const std::string message, row.text(4));
        return env_file_id == mapped_file_id(file_ids, finding.relative_path) &&
               key_name == finding.key_name && severity == finding.severity &&
               finding_type == finding.finding_type && message == finding.message;
      });
}

}  // namespace

Status store_scanned_file(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                          const std::string& env_file_id, const ScannedEnvFile& file,
                          std::string_view written_at) {
  KL_ASSIGN_OR_RETURN(FileStatements sql, prepare_file_statements(connection));
  return persist_file(sql, key, project_id, env_file_id, file, std::string(written_at), written_at);
}

Status replace_health_findings(Connection& connection, std::string_view project_id,
                               const std::vector<ScannedEnvFile>& files, const StoredFileIds& file_ids,
                               std::string_view now) {
  const std::vector<PendingFinding> findings = analyze_health(files);
  KL_ASSIGN_OR_RETURN(const bool kept, health_findings_stored(connection, project_id, findings, file_ids));
  if (kept) return {};
  KL_TRY(run_with_project(connection, "DELETE FROM health_findings WHERE project_id = ?1", project_id));
  KL_ASSIGN_OR_RETURN(
      Statement insert,
      connection.prepare("INSERT INTO health_findings (id, project_id, env_file_id, key_name, "
                         "severity, finding_type, message, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  for (const PendingFinding& finding : findings) {
    insert.reset();
    insert.bind(1, new_uuid_v4())
        .bind(2, project_id)
        .bind(3, mapped_file_id(file_ids, finding.relative_path))
        .bind(4, finding.key_name)
        .bind(5, finding.severity)
        .bind(6, finding.finding_type)
        .bind(7, finding.message)
        .bind(8, now);
    KL_TRY(insert.run());
  }
  return {};
}

Status replace_git_findings(Connection& connection, std::string_view project_id, std::string_view root_path,
                            const std::vector<ScannedEnvFile>& files, const StoredFileIds& file_ids,
                            std::string_view now) {
  KL_TRY(run_with_project(connection, "DELETE FROM git_findings WHERE project_id = ?1", project_id));
  KL_ASSIGN_OR_RETURN(Statement insert,
                      connection.prepare("INSERT INTO git_findings (id, project_id, env_file_id, severity, "
                                         "finding_type, message, created_at) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  for (const PendingGitFinding& finding : check_git_safety(std::string(root_path), files)) {
    // git_findings.env_file_id admits no null, so a finding for a file that
    // is not stored has nowhere to go.
    const std::optional<std::string> env_file_id = mapped_file_id(file_ids, finding.relative_path);
    if (!env_file_id) continue;
    insert.reset();
    insert.bind(1, new_uuid_v4())
        .bind(2, project_id)
        .bind(3, *env_file_id)
        .bind(4, finding.severity)
        .bind(5, finding.finding_type)
        .bind(6, finding.message)
        .bind(7, now);
    KL_TRY(insert.run());
  }
  return {};
}

std::string project_name_for_root(std::string_view root_path) {
  while (root_path.size() > 1 && root_path.back() == '/') root_path.remove_suffix(1);
  const std::size_t slash = root_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? root_path : root_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return kProjectFallbackName;
  return std::string(name);
}

Result<std::vector<KeptEnvFile>> persist_scan(Connection& connection, const SecretBuffer& key,
                                              std::string_view root_path, std::string_view project_id,
                                              const std::vector<ScannedEnvFile>& files) {
  const std::string now = now_rfc3339();

  {
    KL_ASSIGN_OR_RETURN(
        Statement upsert_project,
        connection.prepare(
            "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT(root_path) DO UPDATE SET "
            "name = excluded.name, last_scanned_at = excluded.last_scanned_at"));
    upsert_project.bind(1, project_id)
        .bind(2, project_name_for_root(root_path))
        .bind(3, root_path)
        .bind(4, now)
        .bind(5, now)
        .bind(6, now);
    KL_TRY(upsert_project.run());
  }

  std::map<std::string, std::string> stored_files;
  {
    KL_ASSIGN_OR_RETURN(Statement query,
                        connection.prepare("SELECT relative_path, id FROM env_files WHERE project_id = ?1"));
    query.bind(1, project_id);
    KL_ASSIGN_OR_RETURN(stored_files, read_text_map(query));
  }

  std::set<std::string> files_seen;
  StoredFileIds file_ids;
  std::vector<KeptEnvFile> kept;
  {
    KL_ASSIGN_OR_RETURN(FileStatements sql, prepare_file_statements(connection));
    // By the paths stored before the scan: a file moved aside goes to a path
    // that no scanned file has.
    KL_ASSIGN_OR_RETURN(const auto never_read, files_never_read(connection, project_id));
    for (const ScannedEnvFile& file : files) files_seen.insert(file.relative_path);
    for (const ScannedEnvFile& file : files) {
      auto stored = stored_files.find(file.relative_path);
      if (stored != stored_files.end() && never_read.contains(file.relative_path)) {
        KL_ASSIGN_OR_RETURN(const std::vector<SnapshotEntryPayload> entries,
                            stored_entries_of(connection, key, project_id, stored->second));
        bool keep = differs_from_stored(entries, file);
        if (keep) {
          KL_ASSIGN_OR_RETURN(const bool held, kept_copy_holds(connection, key, project_id, never_read,
                                                               files_seen, file.relative_path, entries));
          keep = !held;
        }
        if (keep) {
          std::string kept_path = free_kept_path(root_path, file.relative_path, stored_files, files_seen);
          KL_TRY(move_stored_file(connection, stored->second, kept_path, now));
          stored_files.emplace(kept_path, std::move(stored->second));
          stored_files.erase(stored);
          stored = stored_files.end();
          kept.push_back({file.relative_path, std::move(kept_path)});
        }
      }
      const std::string env_file_id = stored != stored_files.end() ? stored->second : new_uuid_v4();
      file_ids.insert_or_assign(file.relative_path, env_file_id);
      KL_TRY(persist_file(sql, key, project_id, env_file_id, file, now));
    }
  }

  {
    // A file never read from disk (no hash known: a bundle brought it) is
    // not gone from it, and its values live nowhere else: it stays with its
    // entries until a file stands at its path and a scan takes that in.
    KL_ASSIGN_OR_RETURN(Statement delete_file,
                        connection.prepare("DELETE FROM env_files WHERE id = ?1 AND file_hash <> ''"));
    KL_TRY(delete_unseen(delete_file, stored_files, files_seen));
  }

  KL_TRY(replace_health_findings(connection, project_id, files, file_ids, now));
  KL_TRY(replace_git_findings(connection, project_id, root_path, files, file_ids, now));

  KL_ASSIGN_OR_RETURN(
      Statement record,
      connection.prepare("INSERT INTO scan_events (id, project_id, status, message, created_at) "
                         "VALUES (?1, ?2, 'success', ?3, ?4)"));
  record.bind(1, new_uuid_v4())
      .bind(2, project_id)
      .bind(3, "Scanned " + std::to_string(files.size()) + " env files")
      .bind(4, now);
  KL_TRY(record.run());
  return kept;
}

}  // namespace keyloft
