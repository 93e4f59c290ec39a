/*
 * Tests the read side of the stored projects: the project list, a project's detail and the stored
 * health findings, checked both as structs and as the JSON written from them. The fixture opens a
 * workspace database in a temporary folder and hands it to an AppState. Its helpers insert rows
 * through db(), while the command-level tests pass the whole state, so that taking the database
 * lock is covered too. Since rows are inserted by column position, the helpers depend on the
 * column order of the schema. The longest test runs a sequence of changes in which later steps
 * need the rows earlier ones left behind.
 */
#include "modules/projects/project_views.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "shared/app_state.h"
#include "shared/json/json_record_writer.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

using ordered_json = nlohmann::ordered_json;

// Rows are written straight into the tables: the views read them and never
// a value, so the value columns hold stand-ins.
class ProjectViewsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null state_.
  // The opened connection moves into the state, which owns it from then on.
  void SetUp() override {
    auto opened = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    state_ = std::make_unique<AppState>(std::move(opened).value());
  }

  // What lock() returns is a temporary that ends with this statement, so the reference comes back
  // without a held guard, and the commands that take the state can lock it themselves.
  Connection& db() { return ***state_->database.lock(); }

  // ASSERT_TRUE returns from this helper only, so the calling test goes on after a failed
  // statement; the SQL is printed to show which one it was.
  void exec(const std::string& sql) {
    Status done = db().execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().display() << "\n" << sql;
  }

  // `scanned` goes into the statement as raw SQL, so callers pass NULL or a text with its own
  // quotes; `id` and `name` are quoted here and must hold no single quote.
  void project(const std::string& id, const std::string& name, const std::string& scanned) {
    exec("INSERT INTO projects VALUES ('" + id + "','" + name + "','/r/" + id + "','t','t'," + scanned + ")");
  }
  // `modified` is raw SQL like `scanned` above. The hash is 'h' for each file made here, so tests
  // can't tell files apart by it.
  void file(const std::string& id, const std::string& project, const std::string& path, int exists = 1,
            const std::string& modified = "'m'") {
    exec("INSERT INTO env_files VALUES ('" + id + "','" + project + "','" + path + "','env','h'," +
         std::to_string(exists) + "," + modified + ",'c','u')");
  }
  // is_secret is fixed at 1, and the value columns hold fixed words that a test can search for in
  // the output.
  void entry(const std::string& id, const std::string& file, const std::string& key, int line, int empty = 0,
             int placeholder = 0) {
    exec("INSERT INTO env_entries VALUES ('" + id + "','" + file + "','" + key +
         "','CIPHERTEXT','NONCE','TAG',1,1," + std::to_string(empty) + "," + std::to_string(placeholder) +
         "," + std::to_string(line) + ",'c','u')");
  }
  // `file` and `key` are raw SQL, which lets a finding stand without either by passing NULL; the
  // message is built from the id, so "h1" gets "msg h1".
  void health(const std::string& id, const std::string& project, const std::string& file,
              const std::string& key, const std::string& severity, const std::string& type) {
    exec("INSERT INTO health_findings VALUES ('" + id + "','" + project + "'," + file + "," + key + ",'" +
         severity + "','" + type + "','msg " + id + "','c')");
  }

  // Declared before state_ because members are destroyed in reverse order: the state and its
  // connection go first, then the folder that holds the database file.
  TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// The compact JSON text `write` gives `record`.
template <class Record>
std::string written_json(void (*write)(JsonWriter&, const Record&), const Record& record) {
  JsonWriter out;
  write(out, record);
  return out.take_text().value();
}

std::vector<std::string> ids_of(const std::vector<ProjectSummary>& summaries) {
  std::vector<std::string> ids;
  for (const ProjectSummary& summary : summaries) ids.push_back(summary.id);
  return ids;
}

// The names work against the scan order: "never" has the name "aaa", which would come first by
// name, yet its NULL scan time puts it last. "new-a" and "new-b" share a scan time, so their names
// decide, against the order of insertion.
TEST_F(ProjectViewsTest, ListsProjectsByLastScanThenNameWithNeverScannedLast) {
  auto empty = list_projects(*state_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->take_reply_text().value(), "[]");

  project("never", "aaa", "NULL");
  project("old", "zzz", "'2024-01-01T00:00:00+00:00'");
  project("new-b", "b", "'2025-01-01T00:00:00+00:00'");
  project("new-a", "a", "'2025-01-01T00:00:00+00:00'");
  auto summaries = list_project_summaries(db());
  ASSERT_TRUE(summaries.ok());
  EXPECT_EQ(ids_of(*summaries), (std::vector<std::string>{"new-a", "new-b", "old", "never"}));
  EXPECT_EQ(summaries->back().last_scanned_at, std::nullopt);
  EXPECT_EQ(written_json(write_json_as<ProjectSummary>, summaries->back()),
            R"({"id":"never","name":"aaa","root_path":"/r/never","env_file_count":0,"key_count":0,)"
            R"("health_issue_count":0,"last_scanned_at":null})");
}

// Project p has two files, three entries (one in f1, two in f2) and two findings. Counting over
// one join of entries and findings would multiply them, 3 x 2 = 6, so the expected 2, 3, 2 also
// shows that each count stands alone.
TEST_F(ProjectViewsTest, CountsFilesEntriesAndEveryHealthFindingButNotGitFindings) {
  project("p", "p", "'t'");
  project("q", "q", "'t'");
  file("f1", "p", ".env");
  file("f2", "p", ".env.local");
  file("g1", "q", ".env");
  entry("e1", "f1", "API", 1);
  entry("e2", "f2", "API", 1);
  entry("e3", "f2", "OTHER", 2);
  entry("e4", "g1", "API", 1);
  health("h1", "p", "'f1'", "'API'", "info", "extra");
  // A finding tied to no file and no key still counts for its project.
  health("h2", "p", "NULL", "NULL", "error", "duplicate");
  exec("INSERT INTO git_findings VALUES ('x','q','g1','warning','not_ignored','m','c')");

  auto summaries = list_project_summaries(db());
  ASSERT_TRUE(summaries.ok());
  ASSERT_EQ(summaries->size(), 2u);
  // Both projects have the same scan time, so the name order makes p the first element.
  const ProjectSummary& p = (*summaries)[0];
  const ProjectSummary& q = (*summaries)[1];
  EXPECT_EQ(std::make_tuple(p.env_file_count, p.key_count, p.health_issue_count), std::make_tuple(2, 3, 2));
  EXPECT_EQ(std::make_tuple(q.env_file_count, q.key_count, q.health_issue_count), std::make_tuple(1, 1, 0));

  auto detail = load_project_detail(db(), "q");
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(detail->project, q);
}

// The list keeps counts between calls; after every kind of change, made by
// this connection or another, inside a transaction or not, it reads as each
// project's detail counts the stored rows.
TEST_F(ProjectViewsTest, ListedCountsAreAlwaysTheStoredOnes) {
  // A second connection to the same database file: its writes don't pass through db(), so counts
  // kept for that connection must notice them some other way.
  auto other = open_workspace_database(dir_ / "keyloft.sqlite3");
  ASSERT_TRUE(other.ok()) << other.error().display();
  project("p", "p", "'t2'");
  project("q", "q", "'t1'");
  file("f1", "p", ".env");
  file("f2", "p", ".env.local");
  file("g1", "q", ".env");
  entry("e1", "f1", "A", 1);
  entry("e2", "f2", "A", 1);
  entry("e3", "g1", "A", 1);
  health("h1", "p", "'f1'", "'A'", "info", "extra");

  // Lists twice per step: the first pass must pick up the change, the second reads again with
  // nothing changed in between. A deleted project still listed would fail too, as
  // load_project_detail finds no row for it.
  const auto expect_as_stored = [&](const std::string& step) {
    for (int pass = 1; pass <= 2; ++pass) {
      auto listed = list_project_summaries(db());
      ASSERT_TRUE(listed.ok()) << step << ": " << listed.error().display();
      for (const ProjectSummary& summary : *listed) {
        auto detail = load_project_detail(db(), summary.id);
        ASSERT_TRUE(detail.ok()) << step;
        EXPECT_EQ(summary, detail->project) << step << ", project " << summary.id << ", list " << pass;
      }
    }
  };
  struct Step {
    const char* what;
    std::string sql;
    // Null means the fixture's own connection.
    Connection* connection = nullptr;
  };
  // The order matters, as steps build on each other: e4 is added to f1, then moved to g1, which
  // takes p from 2 keys to 1 and q from 1 to 2 once e2 is deleted in between. Likewise e5 needs
  // the file g2 from the step before it.
  const std::vector<Step> steps = {
      {"first list", ""},
      {"an entry added",
       "INSERT INTO env_entries SELECT 'e4', 'f1', 'B', value_ciphertext, value_nonce, "
       "value_tag, key_version, is_secret, is_empty, is_placeholder, 2, comment, updated_at "
       "FROM env_entries WHERE id = 'e1'"},
      {"an entry deleted", "DELETE FROM env_entries WHERE id = 'e2'"},
      {"an entry moved to another file", "UPDATE env_entries SET env_file_id = 'g1' WHERE id = 'e4'"},
      {"a value changed", "UPDATE env_entries SET value_ciphertext = 'NEW' WHERE id = 'e1'"},
      {"findings replaced",
       "DELETE FROM health_findings WHERE project_id = 'p'; "
       "INSERT INTO health_findings VALUES ('h2','q',NULL,NULL,'error','duplicate','m','c'), "
       "('h3','q','g1','A','info','extra','m','c')"},
      {"a file gone with its entries and findings", "DELETE FROM env_files WHERE id = 'g1'"},
      {"a file added", "INSERT INTO env_files VALUES ('g2','q','.env.test','test','h',1,'m','c','u')"},
      {"another connection's entry",
       "INSERT INTO env_entries VALUES ('e5','g2','C','X','N','T',1,1,0,0,1,'c','u')", other->get()},
      {"another connection's finding",
       "INSERT INTO health_findings VALUES "
       "('h4','p','f1','A','warning','placeholder','m','c')",
       other->get()},
      {"a project gone", "DELETE FROM projects WHERE id = 'q'"},
  };
  for (const Step& step : steps) {
    if (!step.sql.empty()) {
      Status done = (step.connection ? *step.connection : db()).execute_batch(step.sql);
      ASSERT_TRUE(done.ok()) << step.what << ": " << done.error().display();
    }
    expect_as_stored(step.what);
  }

  // Read inside a transaction, then undone: by a savepoint, then wholly.
  exec("BEGIN IMMEDIATE");
  // At this point p has one key, e1, and one finding, h4. Inside the savepoint both counts are 2,
  // and after the rollback to it both are 1 again.
  exec("SAVEPOINT probe");
  entry("e6", "f1", "D", 3);
  health("h5", "p", "NULL", "NULL", "error", "duplicate");
  expect_as_stored("inside the savepoint");
  // ROLLBACK TO undoes the rows but leaves the transaction open, so e7 below is still part of it
  // and goes with the final ROLLBACK.
  exec("ROLLBACK TO probe");
  expect_as_stored("after the savepoint");
  entry("e7", "f1", "E", 4);
  expect_as_stored("inside the transaction");
  exec("ROLLBACK");
  expect_as_stored("after the rollback");
}

TEST_F(ProjectViewsTest, DetailMasksEveryValueAndOrdersItsLists) {
  project("p", "p", "'t'");
  file("f2", "p", "b/.env", 0, "NULL");
  file("f1", "p", ".env");
  entry("e3", "f1", "ZED", 3);
  entry("e2", "f1", "BETA", 1);
  entry("e1", "f1", "ALPHA", 1, /*empty=*/1);
  exec(
      "INSERT INTO parse_issues VALUES ('i2','f1','comment',5,'Comment line'),"
      "('i1','f1','blank',2,'Blank line')");

  auto detail = load_project_detail(db(), "p");
  ASSERT_TRUE(detail.ok()) << detail.error().display();
  // ordered_json keeps the members in the order of the text, which the comparisons below rely on;
  // the plain json type would sort them by name.
  const ordered_json json = ordered_json::parse(written_json(write_json_as<ProjectDetail>, *detail));
  EXPECT_EQ(
      json["env_files"].dump(),
      R"([{"id":"f1","relative_path":".env","environment_name":"env","file_hash":"h","exists_on_disk":true,)"
      R"("last_modified_at":"m","entries":[)"
      R"({"id":"e1","env_file_id":"f1","key_name":"ALPHA","masked_value":"empty","value_preview":null,)"
      R"("is_secret":true,"is_empty":true,"is_placeholder":false,"line_number":1,"updated_at":"u"},)"
      R"({"id":"e2","env_file_id":"f1","key_name":"BETA","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":1,"updated_at":"u"},)"
      R"({"id":"e3","env_file_id":"f1","key_name":"ZED","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":3,"updated_at":"u"}],)"
      R"("parse_issues":[{"id":"i1","env_file_id":"f1","issue_type":"blank","line_number":2,)"
      R"("message":"Blank line"},{"id":"i2","env_file_id":"f1","issue_type":"comment","line_number":5,)"
      R"("message":"Comment line"}]},)"
      R"({"id":"f2","relative_path":"b/.env","environment_name":"env","file_hash":"h","exists_on_disk":false,)"
      R"("last_modified_at":null,"entries":[],"parse_issues":[]}])");
  // Searches the whole detail, not just env_files, for the word the fixture stores as ciphertext.
  EXPECT_EQ(json.dump().find("CIPHERTEXT"), std::string::npos);
  std::vector<std::string> members;
  for (const auto& [name, value] : json.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"project", "env_files", "health", "git", "snapshots"}));
}

// Severity sorts as text, not by gravity: descending gives "warning", "info", "error", so the
// error comes last. Within the warnings the type ascends: empty, missing, placeholder.
TEST_F(ProjectViewsTest, HealthFindingsBySeverityTextDescendingThenTypeThenKey) {
  project("p", "p", "'t'");
  file("f", "p", ".env");
  health("dup", "p", "'f'", "NULL", "error", "duplicate");
  health("extra", "p", "'f'", "'A'", "info", "extra");
  health("placeholder", "p", "'f'", "'A'", "warning", "placeholder");
  health("missing", "p", "'f'", "'A'", "warning", "missing");
  health("empty-b", "p", "'f'", "'B'", "warning", "empty");
  health("empty-a", "p", "'f'", "'A'", "warning", "empty");
  // SQLite sorts NULL before any text in ascending order, so this finding leads the "empty" group,
  // ahead of keys A and B.
  health("empty-none", "p", "NULL", "NULL", "warning", "empty");

  auto reply = run_health_check(*state_, "p");
  ASSERT_TRUE(reply.ok());
  const std::string text = reply->take_reply_text().value();
  const ordered_json listed = ordered_json::parse(text);
  std::vector<std::string> ids;
  for (const auto& finding : listed) ids.push_back(finding["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"empty-none", "empty-a", "empty-b", "missing", "placeholder",
                                           "extra", "dup"}));
  EXPECT_TRUE(text.starts_with(
      R"([{"id":"empty-none","project_id":"p","env_file_id":null,"key_name":null,"severity":"warning",)"
      R"("finding_type":"empty","message":"msg empty-none"},)"))
      << text;

  // Unlike load_project_detail, which answers an unknown id with NotFound, this gives an empty
  // list.
  auto unknown = run_health_check(*state_, "nobody");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->take_reply_text().value(), "[]");
}

TEST_F(ProjectViewsTest, UnknownProjectIsNotFound) {
  auto detail = load_project_detail(db(), "nobody");
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().display(), "not found: project");
  // The failed result is moved in only after its error was checked; the reply must carry the same
  // error on.
  auto reply = reply_project_detail(std::move(detail));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().display(), "not found: project");
}

TEST_F(ProjectViewsTest, ListCommandsFailOnAPoisonedDatabaseLock) {
  try {
    // The guard has to be alive when the exception is thrown: unwinding destroys it, and that
    // leaves the lock poisoned after the catch.
    auto guard = state_->database.lock();
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  // No project "p" exists here, but an unknown id alone would give "[]", so the error can only
  // come from the lock.
  Result<CommandResult> replies[] = {list_projects(*state_), run_health_check(*state_, "p")};
  for (const Result<CommandResult>& reply : replies) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().display(), "database lock poisoned");
  }
}

}  // namespace
}  // namespace keyloft
