#include "modules/database/schema.h"

#include <chrono>
#include <string>
#include <thread>

#include "shared/utf8.h"

namespace keyloft {

namespace {

// Tables first, then indexes; the order of both is part of the file format
// that older files were created with.
constexpr std::string_view kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS workspace_metadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  kdf TEXT NOT NULL,
  kdf_salt TEXT NOT NULL,
  verifier_nonce TEXT NOT NULL,
  verifier_ciphertext TEXT NOT NULL,
  verifier_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  last_scanned_at TEXT
);
CREATE TABLE IF NOT EXISTS env_files (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL,
  environment_name TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  exists_on_disk INTEGER NOT NULL,
  last_modified_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS env_entries (
  id TEXT PRIMARY KEY,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  key_name TEXT NOT NULL,
  value_ciphertext TEXT NOT NULL,
  value_nonce TEXT NOT NULL,
  value_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  is_secret INTEGER NOT NULL,
  is_empty INTEGER NOT NULL,
  is_placeholder INTEGER NOT NULL,
  line_number INTEGER NOT NULL,
  comment TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS parse_issues (
  id TEXT PRIMARY KEY,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  issue_type TEXT NOT NULL,
  line_number INTEGER NOT NULL,
  message TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS version_snapshots (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT REFERENCES env_files(id) ON DELETE SET NULL,
  reason TEXT NOT NULL,
  payload_ciphertext TEXT NOT NULL,
  payload_nonce TEXT NOT NULL,
  payload_tag TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scan_events (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS health_findings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT REFERENCES env_files(id) ON DELETE CASCADE,
  key_name TEXT,
  severity TEXT NOT NULL,
  finding_type TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS git_findings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  env_file_id TEXT NOT NULL REFERENCES env_files(id) ON DELETE CASCADE,
  severity TEXT NOT NULL,
  finding_type TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_env_files_project_id ON env_files(project_id);
CREATE INDEX IF NOT EXISTS idx_env_entries_env_file_id ON env_entries(env_file_id);
CREATE INDEX IF NOT EXISTS idx_env_entries_key_name ON env_entries(key_name);
CREATE INDEX IF NOT EXISTS idx_snapshots_project_id ON version_snapshots(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_env_files_unique_path ON env_files(project_id, relative_path);
CREATE UNIQUE INDEX IF NOT EXISTS idx_env_entries_unique_key ON env_entries(env_file_id, key_name);
)sql";

// Indexes that only make queries faster: none changes a reply or a row, so
// they stand outside the version steps, made on every open when missing.
// Their names lack the "idx_" of the schema's own indexes. Each lookup index
// has the one column it is looked up by, so rows still come in rowid order
// to any sort whose ties that order decides. The snapshot list walks its
// index in order and never sorts on created_at, which is stored after each
// row's payload.
constexpr std::string_view kLookupIndexesSql = R"sql(
CREATE INDEX IF NOT EXISTS version_snapshots_project_created ON version_snapshots(project_id, created_at);
CREATE INDEX IF NOT EXISTS version_snapshots_env_file ON version_snapshots(env_file_id);
CREATE INDEX IF NOT EXISTS parse_issues_env_file ON parse_issues(env_file_id);
CREATE INDEX IF NOT EXISTS health_findings_project ON health_findings(project_id);
CREATE INDEX IF NOT EXISTS health_findings_env_file ON health_findings(env_file_id);
CREATE INDEX IF NOT EXISTS git_findings_project ON git_findings(project_id);
CREATE INDEX IF NOT EXISTS git_findings_env_file ON git_findings(env_file_id);
CREATE INDEX IF NOT EXISTS scan_events_project ON scan_events(project_id);
)sql";

Status set_schema_version(Connection& connection, std::int64_t version) {
  // PRAGMA takes no bound parameters; the value is always one of our own constants.
  return connection.execute("PRAGMA user_version = " + std::to_string(version));
}

AppError newer_schema_error(std::int64_t version) {
  return AppError::message("database schema version " + std::to_string(version) +
                           " is newer than supported version " + std::to_string(kCurrentSchemaVersion));
}

// Version 2 added the `comment` column to entries. The current schema batch
// already holds it, so it is added only to files that lack it.
Status add_entry_comment_column(Connection& connection) {
  bool present = false;
  {
    // Finalised before the ALTER, so no statement of ours is pending on the table.
    KL_ASSIGN_OR_RETURN(
        Statement query,
        connection.prepare("SELECT 1 FROM pragma_table_info('env_entries') WHERE name = 'comment'"));
    KL_ASSIGN_OR_RETURN(present, query.step());
  }
  if (present) return {};
  return connection.execute("ALTER TABLE env_entries ADD COLUMN comment TEXT");
}

}  // namespace

std::string_view workspace_schema_sql() {
  return kSchemaSql;
}

std::string_view lookup_indexes_sql() {
  return kLookupIndexesSql;
}

// How long the switch to WAL is tried again: the connection's busy time-out,
// which the switch itself does not wait for.
constexpr std::chrono::milliseconds kJournalSwitchPatience{5000};
constexpr std::chrono::milliseconds kJournalSwitchPause{5};

Status apply_workspace_pragmas(Connection& connection) {
  KL_TRY(connection.execute("PRAGMA foreign_keys = ON"));
  // Changing the journal mode needs the file to itself for a moment, and
  // SQLite answers "database is locked" at once when another connection is
  // using it (several instances starting on a new data folder), so the
  // switch is tried again for as long as any other statement would wait.
  const auto give_up_at = std::chrono::steady_clock::now() + kJournalSwitchPatience;
  for (;;) {
    // journal_mode answers with the new mode as a row; running it to its end is enough.
    Status switched = connection.execute("PRAGMA journal_mode = WAL");
    if (switched.ok()) break;
    const int code = sqlite3_extended_errcode(connection.raw()) & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up_at) {
      return switched;
    }
    std::this_thread::sleep_for(kJournalSwitchPause);
  }
  KL_TRY(connection.execute("PRAGMA synchronous = NORMAL"));
  // Room for the entries' indexes of a large workspace (some 45 bytes an
  // entry), so the project list and the key search do not read them from
  // the file again on every call; pages are taken only as they are used.
  return connection.execute("PRAGMA cache_size = -32768");
}

Result<std::int64_t> read_schema_version(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("PRAGMA user_version"));
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return no_rows_error();
  return query.integer(0);
}

Status migrate_schema(Connection& connection) {
  KL_ASSIGN_OR_RETURN(std::int64_t version, read_schema_version(connection));
  if (version > kCurrentSchemaVersion) return newer_schema_error(version);
  if (version <= 0) {
    KL_TRY(connection.execute_batch(std::string(kSchemaSql)));
    KL_TRY(set_schema_version(connection, 1));
    version = 1;
  }
  if (version <= 1) {
    KL_TRY(add_entry_comment_column(connection));
    KL_TRY(set_schema_version(connection, 2));
    version = 2;
  }
  // Versions 3 and 4 changed no table; the steps only record the version.
  if (version <= 2) {
    KL_TRY(set_schema_version(connection, 3));
    version = 3;
  }
  if (version <= 3) KL_TRY(set_schema_version(connection, 4));
  return {};
}

Result<std::unique_ptr<Connection>> open_workspace_database(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return AppError::database("path is not valid UTF-8");
  KL_ASSIGN_OR_RETURN(std::unique_ptr<Connection> connection, Connection::open(native));
  // A newer file is refused before the pragmas: switching its journal mode
  // would already rewrite its header, and the file must stay exactly as the
  // newer build left it.
  KL_ASSIGN_OR_RETURN(std::int64_t version, read_schema_version(*connection));
  if (version > kCurrentSchemaVersion) return newer_schema_error(version);
  KL_TRY(apply_workspace_pragmas(*connection));
  KL_TRY(migrate_schema(*connection));
  KL_TRY(connection->execute_batch(std::string(kLookupIndexesSql)));
  return connection;
}

}  // namespace keyloft
