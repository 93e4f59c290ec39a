#include "modules/database/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

// Reads the main database file alone, not its -wal companion. Binary mode and the stream buffer
// iterator keep each byte as stored; a file that cannot be opened reads as an empty string.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One text column of every row of `sql`, in order.
std::vector<std::string> texts(Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  // EXPECT_TRUE records a failure but lets the function go on, so it has to leave here before
  // stepping a statement that was not made.
  if (!stmt.ok()) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << sql;
    if (!row.ok() || !*row) break;
    auto value = stmt->optional_text(0);
    EXPECT_TRUE(value.ok()) << sql;
    // A NULL comes back as the word NULL, so that it can stand in an expected list. A failed read
    // gives the same word, but has already failed the test.
    out.push_back(value.ok() && value->has_value() ? **value : "NULL");
  }
  return out;
}

std::int64_t integer(Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->integer(0).value();
}

// In order of creation, because the tests sort sqlite_master by rowid. A new table belongs at the
// place where the schema batch creates it.
const std::vector<std::string> kTables = {"workspace_metadata", "projects",        "env_files",
                                          "env_entries",        "parse_issues",    "version_snapshots",
                                          "scan_events",        "health_findings", "git_findings"};

// Also in order of creation, and only the schema's own "idx_" indexes; the lookup indexes are
// compared separately, by name.
const std::vector<std::string> kIndexes = {"idx_env_files_project_id",  "idx_env_entries_env_file_id",
                                           "idx_env_entries_key_name",  "idx_snapshots_project_id",
                                           "idx_env_files_unique_path", "idx_env_entries_unique_key"};

// A table name cannot be a bound parameter, so it is joined into the SQL; the callers pass names
// from kTables.
std::int64_t row_count(Connection& db, const std::string& table) {
  return integer(db, "SELECT count(*) FROM " + table);
}

// ASSERT_TRUE returns from this helper only, which must therefore be void; a test that calls it
// carries on after a failure.
void execute(Connection& db, const std::string& sql) {
  Status status = db.execute_batch(sql);
  ASSERT_TRUE(status.ok()) << sql << ": " << status.error().display();
}

// Rows in the three tables an upgrade must keep.
constexpr char kSampleRows[] = R"sql(
INSERT INTO projects VALUES ('p1', 'app', '/srv/app', 't', 't', NULL);
INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, exists_on_disk,
                       last_modified_at, created_at, updated_at)
  VALUES ('f1', 'p1', '.env', 'default', 'h', 1, NULL, 't', 't');
INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, value_tag, key_version,
                         is_secret, is_empty, is_placeholder, line_number, updated_at)
  VALUES ('e1', 'f1', 'API_KEY', 'c', 'n', 'g', 1, 1, 0, 0, 1, 't');
)sql";

// The comment is NULL on every path: the sample rows do not name that column, and one added by
// ALTER TABLE without a default is NULL in existing rows. The ifnull is needed because joining
// text to NULL with || gives NULL.
void expect_sample_rows_kept(Connection& db) {
  EXPECT_EQ(texts(db, "SELECT root_path FROM projects"), std::vector<std::string>{"/srv/app"});
  EXPECT_EQ(texts(db, "SELECT relative_path FROM env_files"), std::vector<std::string>{".env"});
  EXPECT_EQ(texts(db, "SELECT key_name || '|' || ifnull(comment, 'NULL') FROM env_entries"),
            std::vector<std::string>{"API_KEY|NULL"});
}

// The current schema batch, or the earlier one without the entries' comment column.
std::string schema_sql(bool with_comment) {
  std::string sql(workspace_schema_sql());
  if (!with_comment) {
    // Must match the batch's line exactly, indentation and line end included. Only env_entries has
    // such a line, so the first match is the right one.
    const std::string column = "  comment TEXT,\n";
    auto at = sql.find(column);
    EXPECT_NE(at, std::string::npos);
    sql.erase(at, column.size());
  }
  return sql;
}

bool has_comment_column(Connection& db) {
  return !texts(db, "SELECT name FROM pragma_table_info('env_entries') WHERE name = 'comment'").empty();
}

// gtest builds a new fixture object for each test, so dir_ is not shared between tests. Within one
// test db_path stays the same, and a second open meets the file left by the first.
class WorkspaceDatabase : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "keyloft.sqlite3"; }

  // Gives null after a failed open, having recorded the error, so each caller asserts the pointer
  // before using it.
  std::unique_ptr<Connection> open_ok() {
    auto db = open_workspace_database(db_path());
    EXPECT_TRUE(db.ok()) << db.error().display();
    return db.ok() ? std::move(db).value() : nullptr;
  }

  // A file as an older build left it, in rollback-journal mode.
  void write_old_file(std::int64_t version, bool with_comment, bool with_rows) {
    auto db = Connection::open(db_path().string()).value();
    execute(*db, "PRAGMA synchronous = OFF; BEGIN; " + schema_sql(with_comment) +
                     (with_rows ? kSampleRows : "") + "COMMIT;");
    // Stamped separately from the tables, so a test can pair any version with either form of
    // env_entries, even a negative version, as user_version is a signed integer.
    execute(*db, "PRAGMA user_version = " + std::to_string(version));
  }

  TempDir dir_;
};

TEST_F(WorkspaceDatabase, FirstOpenCreatesTheEmptyCurrentSchema) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  // A literal rather than kCurrentSchemaVersion, so raising the constant fails here until the
  // expectations are looked at again.
  EXPECT_EQ(read_schema_version(*db).value(), 4);
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), kTables);
  // In LIKE an underscore matches any one character, hence the escape: only names that truly begin
  // with "idx_" are taken.
  EXPECT_EQ(texts(*db,
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx\\_%' ESCAPE '\\' "
                  "ORDER BY rowid"),
            kIndexes);
  // The lookup indexes made beside the schema on every open.
  EXPECT_EQ(
      texts(*db,
            "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'idx\\_%' ESCAPE '\\' "
            "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
      (std::vector<std::string>{"git_findings_env_file", "git_findings_project", "health_findings_env_file",
                                "health_findings_project", "parse_issues_env_file", "scan_events_project",
                                "version_snapshots_env_file", "version_snapshots_project_created"}));
  EXPECT_EQ(texts(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The WAL mode is stored in the file, but foreign_keys and synchronous belong to a connection,
  // so they have to be asked on the one that open_workspace_database returned.
  EXPECT_EQ(integer(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer(*db, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_TRUE(has_comment_column(*db));
  for (const std::string& table : kTables) EXPECT_EQ(row_count(*db, table), 0) << table;
}

// Several instances starting at once on a new data folder: every one opens
// the file, although only one can switch it to WAL at a time.
TEST_F(WorkspaceDatabase, SimultaneousFirstOpensAllSucceed) {
  constexpr int kRounds = 5;
  constexpr int kInstances = 8;
  for (int round = 0; round < kRounds; ++round) {
    // A new file for each round: WAL mode persists in a file, so a second round on the same one
    // would find the switch already made.
    const std::filesystem::path path = dir_ / ("first-" + std::to_string(round) + ".sqlite3");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kInstances; ++i) {
      // Separate processes, so each has its own SQLite state. The parent has no database
      // connection open at this point, as SQLite does not allow one to be carried across a fork.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // Each child closes its own copy of the write end first. The read below ends only when no
      // process holds one open, which happens once the parent closes its copy after the last fork.
      if (child == 0) {
        ::close(go[1]);
        char start = 0;
        (void)::read(go[0], &start, 1);  // all at once, when the pipe closes
        // From here the child must leave through _exit. Falling out of the block would run the
        // rest of the test and the fixture's destructors in a second process.
        auto db = open_workspace_database(path);
        if (!db.ok()) {
          const std::string line = db.error().display() + "\n";
          (void)::write(STDERR_FILENO, line.data(), line.size());
        }
        ::_exit(db.ok() ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    int failed = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child ended by a signal counts as failed too; the exit status has a meaning only when
      // WIFEXITED holds, so that is asked first.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "round " << round;
    auto db = open_workspace_database(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(texts(**db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(read_schema_version(**db).value(), 4);
  }
}

TEST_F(WorkspaceDatabase, TablesHaveTheExactColumnsAndConstraints) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  // name type notnull pk for each column, in order; no column has a DEFAULT.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"workspace_metadata",
       "id INTEGER 0 1,kdf TEXT 1 0,kdf_salt TEXT 1 0,verifier_nonce TEXT 1 0,verifier_ciphertext TEXT 1 0,"
       "verifier_tag TEXT 1 0,key_version INTEGER 1 0,created_at TEXT 1 0,updated_at TEXT 1 0"},
      {"projects",
       "id TEXT 0 1,name TEXT 1 0,root_path TEXT 1 0,created_at TEXT 1 0,imported_at TEXT 1 0,"
       "last_scanned_at TEXT 0 0"},
      {"env_files",
       "id TEXT 0 1,project_id TEXT 1 0,relative_path TEXT 1 0,environment_name TEXT 1 0,file_hash TEXT 1 0,"
       "exists_on_disk INTEGER 1 0,last_modified_at TEXT 0 0,created_at TEXT 1 0,updated_at TEXT 1 0"},
      {"env_entries",
       "id TEXT 0 1,env_file_id TEXT 1 0,key_name TEXT 1 0,value_ciphertext TEXT 1 0,value_nonce TEXT 1 0,"
       "value_tag TEXT 1 0,key_version INTEGER 1 0,is_secret INTEGER 1 0,is_empty INTEGER 1 0,"
       "is_placeholder INTEGER 1 0,line_number INTEGER 1 0,comment TEXT 0 0,updated_at TEXT 1 0"},
      {"parse_issues",
       "id TEXT 0 1,env_file_id TEXT 1 0,issue_type TEXT 1 0,line_number INTEGER 1 0,message TEXT 1 0"},
      {"version_snapshots",
       "id TEXT 0 1,project_id TEXT 1 0,env_file_id TEXT 0 0,reason TEXT 1 0,payload_ciphertext TEXT 1 0,"
       "payload_nonce TEXT 1 0,payload_tag TEXT 1 0,key_version INTEGER 1 0,created_at TEXT 1 0"},
      {"scan_events", "id TEXT 0 1,project_id TEXT 1 0,status TEXT 1 0,message TEXT 1 0,created_at TEXT 1 0"},
      {"health_findings",
       "id TEXT 0 1,project_id TEXT 1 0,env_file_id TEXT 0 0,key_name TEXT 0 0,severity TEXT 1 0,"
       "finding_type TEXT 1 0,message TEXT 1 0,created_at TEXT 1 0"},
      {"git_findings",
       "id TEXT 0 1,project_id TEXT 1 0,env_file_id TEXT 1 0,severity TEXT 1 0,finding_type TEXT 1 0,"
       "message TEXT 1 0,created_at TEXT 1 0"},
  };
  for (const auto& [table, columns] : expected) {
    // The inner query sorts by cid because group_concat joins rows as they arrive. An id reads
    // "TEXT 0 1": SQLite does not report a TEXT primary key as NOT NULL unless it is declared so,
    // and 1 is its place in the key. The quotes keep notnull from being read as an operator.
    auto got = texts(*db,
                     "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ',') "
                     "FROM (SELECT * FROM pragma_table_info('" +
                         table + "') ORDER BY cid)");
    EXPECT_EQ(got, std::vector<std::string>{columns}) << table;
    // Without defaults, an INSERT that leaves out a NOT NULL column is refused instead of being
    // filled in silently.
    EXPECT_EQ(
        integer(*db, "SELECT count(*) FROM pragma_table_info('" + table + "') WHERE dflt_value IS NOT NULL"),
        0)
        << table;
  }
  // Foreign keys: from-column -> table(column) action, per table.
  const std::vector<std::pair<std::string, std::string>> foreign_keys = {
      {"env_files", "project_id>projects.id CASCADE"},
      {"env_entries", "env_file_id>env_files.id CASCADE"},
      {"parse_issues", "env_file_id>env_files.id CASCADE"},
      {"version_snapshots", "env_file_id>env_files.id SET NULL,project_id>projects.id CASCADE"},
      {"scan_events", "project_id>projects.id CASCADE"},
      {"health_findings", "env_file_id>env_files.id CASCADE,project_id>projects.id CASCADE"},
      {"git_findings", "env_file_id>env_files.id CASCADE,project_id>projects.id CASCADE"},
  };
  for (const auto& [table, keys] : foreign_keys) {
    auto got = texts(*db,
                     "SELECT group_concat(k, ',') FROM (SELECT \"from\" || '>' || \"table\" || '.' || \"to\" "
                     "|| ' ' || on_delete AS k FROM pragma_foreign_key_list('" +
                         table + "') ORDER BY k)");
    EXPECT_EQ(got, std::vector<std::string>{keys}) << table;
  }
  // Unique constraints: one project per root, one file per path, one entry per key.
  EXPECT_EQ(texts(*db,
                  "SELECT name || ':' || (SELECT group_concat(name, ',') FROM pragma_index_info(il.name)) "
                  "FROM pragma_index_list('env_files') AS il WHERE il.\"unique\" = 1 AND origin = 'c'"),
            std::vector<std::string>{"idx_env_files_unique_path:project_id,relative_path"});
  // Origin 'c' keeps only indexes made by CREATE INDEX and leaves out the automatic one behind the
  // TEXT primary key.
  EXPECT_EQ(texts(*db,
                  "SELECT name || ':' || (SELECT group_concat(name, ',') FROM pragma_index_info(il.name)) "
                  "FROM pragma_index_list('env_entries') AS il WHERE il.\"unique\" = 1 AND origin = 'c'"),
            std::vector<std::string>{"idx_env_entries_unique_key:env_file_id,key_name"});
  // Origin 'u' stands for a UNIQUE constraint inside CREATE TABLE, here the one on root_path; the
  // primary key's index has origin 'pk' and is not counted.
  EXPECT_EQ(
      integer(*db,
              "SELECT count(*) FROM pragma_index_list('projects') WHERE \"unique\" = 1 AND origin = 'u'"),
      1);
  // Only the id breaks a rule here, so the CHECK alone can refuse the row. With id fixed at 1 and
  // also the primary key, the table holds at most one row.
  Status bad_metadata =
      db->execute("INSERT INTO workspace_metadata VALUES (2, 'Argon2id', 's', 'n', 'c', 't', 1, 'x', 'x')");
  ASSERT_FALSE(bad_metadata.ok());
  EXPECT_EQ(bad_metadata.error().display(), "database error: CHECK constraint failed: id = 1");
}

TEST_F(WorkspaceDatabase, OlderFilesAreUpgradedKeepingTheirRows) {
  struct Case {
    std::int64_t version;
    bool with_comment;
    bool expect_alter;
  };
  // Versions of 0 and below run the whole batch. For {0, false} its CREATE TABLE IF NOT EXISTS
  // skips the existing env_entries, so the column still has to come from the ALTER. {1, true} is
  // the state after a run that stopped between adding the column and storing version 2: the step
  // must notice the column and not add it twice. From 2 and 3 only the version number moves.
  const Case cases[] = {
      {-1, true, false}, {0, true, false}, {0, false, true}, {1, false, true},
      {1, true, false},  {2, true, false}, {3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + (c.with_comment ? " with" : " without") +
                 " comment");
    // The last round's connection was closed at the end of the loop body, and SQLite removes the
    // -wal file on the last close, so removing the main file is enough.
    std::filesystem::remove(db_path());
    write_old_file(c.version, c.with_comment, /*with_rows=*/true);
    // With the lookup indexes already there, as after any earlier open, only
    // the version steps can move the schema cookie.
    execute(*Connection::open(db_path().string()).value(), std::string(lookup_indexes_sql()));
    // This is SQLite's own counter of schema changes, not the user_version that
    // read_schema_version returns. The temporary connection lives until the end of the statement
    // and is gone before the open under test.
    std::int64_t cookie_before =
        integer(*Connection::open(db_path().string()).value(), "PRAGMA schema_version");

    auto db = open_ok();
    ASSERT_TRUE(db);
    EXPECT_EQ(read_schema_version(*db).value(), 4);
    EXPECT_TRUE(has_comment_column(*db));
    expect_sample_rows_kept(*db);
    // The same rowid order as in a new file shows that the upgrade altered the tables in place and
    // did not drop and recreate any.
    EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), kTables);
    // The schema cookie moves only when a table was altered.
    EXPECT_EQ(integer(*db, "PRAGMA schema_version") != cookie_before, c.expect_alter);
  }
}

TEST_F(WorkspaceDatabase, ACurrentFileIsOpenedUnchanged) {
  {
    auto db = open_ok();
    ASSERT_TRUE(db);
    execute(*db, kSampleRows);
  }
  // Read after the block has closed its connection: the last close checkpoints the WAL, so the
  // sample rows are in the main file by now.
  const std::string before = read_bytes(db_path());
  {
    auto db = open_ok();
    ASSERT_TRUE(db);
    expect_sample_rows_kept(*db);
  }
  EXPECT_EQ(read_bytes(db_path()), before);
}

TEST_F(WorkspaceDatabase, ANewerFileIsRefusedAndLeftUntouched) {
  // Both as this build would leave it (WAL) and as a build with another
  // journal mode would: neither may be rewritten.
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "wal" : "rollback journal");
    std::filesystem::remove(db_path());
    write_old_file(5, true, /*with_rows=*/true);
    // The mode is kept in the file header, so it outlasts this short-lived connection.
    if (wal) execute(*Connection::open(db_path().string()).value(), "PRAGMA journal_mode = WAL");
    const std::string before = read_bytes(db_path());

    auto db = open_workspace_database(db_path());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), AppError::message("database schema version 5 is newer than supported version 4"));
    EXPECT_EQ(read_bytes(db_path()), before);
    // Reading a WAL database creates a -wal file beside it, which the last connection removes on
    // closing. Its absence shows that the refused open did not leave its connection behind.
    EXPECT_FALSE(std::filesystem::exists(db_path().string() + "-wal"));
  }
}

// open_workspace_database checks the version before it calls migrate_schema, so only a direct call
// on a plain connection reaches the check inside migrate_schema.
TEST_F(WorkspaceDatabase, MigrateRefusesANewerVersionOnAnOpenConnection) {
  write_old_file(7, true, /*with_rows=*/false);
  auto db = Connection::open(db_path().string()).value();
  Status status = migrate_schema(*db);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "database schema version 7 is newer than supported version 4");
  EXPECT_EQ(read_schema_version(*db).value(), 7);
}

TEST_F(WorkspaceDatabase, PathsThatCannotBeHandedToSqliteAreRefused) {
  // The byte 0xff occurs nowhere in valid UTF-8. The dot after it also ends the hex escape; a hex
  // digit in that place would be read as part of it.
  auto db = open_workspace_database(dir_ / "bad\xff.sqlite3");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
  // Connection::open creates a file that does not exist, so its absence shows the path was refused
  // before SQLite saw it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bad\xff.sqlite3"));
}

TEST_F(WorkspaceDatabase, DeletesCascadeThroughTheForeignKeys) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  execute(*db, kSampleRows);
  // Adds a second file, f2, and gives the tables that refer to env_files rows that hang on f1
  // beside rows that do not, so the first delete has something to take and something to leave.
  execute(*db, R"sql(
INSERT INTO env_files VALUES ('f2', 'p1', '.env.local', 'local', 'h', 1, NULL, 't', 't');
INSERT INTO env_entries VALUES ('e2', 'f2', 'TOKEN', 'c', 'n', 'g', 1, 1, 0, 0, 1, NULL, 't');
INSERT INTO parse_issues VALUES ('i1', 'f1', 'invalid', 2, 'm');
INSERT INTO parse_issues VALUES ('i2', 'f2', 'invalid', 2, 'm');
INSERT INTO version_snapshots VALUES ('s1', 'p1', 'f1', 'Value updated', 'c', 'n', 'g', 1, 't');
INSERT INTO version_snapshots VALUES ('s2', 'p1', NULL, 'Imported', 'c', 'n', 'g', 1, 't');
INSERT INTO scan_events VALUES ('se1', 'p1', 'ok', 'm', 't');
INSERT INTO health_findings VALUES ('h1', 'p1', 'f1', 'API_KEY', 'warning', 'empty_value', 'm', 't');
INSERT INTO health_findings VALUES ('h2', 'p1', NULL, NULL, 'info', 'x', 'm', 't');
INSERT INTO git_findings VALUES ('g1', 'p1', 'f1', 'error', 'tracked', 'm', 't');
INSERT INTO git_findings VALUES ('g2', 'p1', 'f2', 'error', 'tracked', 'm', 't');
)sql");

  execute(*db, "DELETE FROM env_files WHERE id = 'f1'");
  EXPECT_EQ(texts(*db, "SELECT id FROM env_entries"), std::vector<std::string>{"e2"});
  EXPECT_EQ(texts(*db, "SELECT id FROM parse_issues"), std::vector<std::string>{"i2"});
  // A snapshot outlives its file: s1 loses only its reference through SET NULL, while s2 had none
  // from the start.
  EXPECT_EQ(texts(*db, "SELECT id || ':' || ifnull(env_file_id, 'NULL') FROM version_snapshots ORDER BY id"),
            (std::vector<std::string>{"s1:NULL", "s2:NULL"}));
  // h1 goes with its file; h2 names no file, so only its project can take it along.
  EXPECT_EQ(texts(*db, "SELECT id FROM health_findings"), std::vector<std::string>{"h2"});
  EXPECT_EQ(texts(*db, "SELECT id FROM git_findings"), std::vector<std::string>{"g2"});

  // Entries and parse issues have no project_id and go in two steps, through env_files. The
  // snapshots and h2, whose env_file_id is NULL, are reached by their own project_id.
  execute(*db, "DELETE FROM projects WHERE id = 'p1'");
  // workspace_metadata is in the list as well, but no row was ever put into it here.
  for (const std::string& table : kTables) EXPECT_EQ(row_count(*db, table), 0) << table;
}

}  // namespace
}  // namespace keyloft
