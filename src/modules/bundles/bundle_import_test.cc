/*
 * Checks bundle validation, storing and the whole file import against an in-memory database,
 * mostly by comparing complete rows. The base fixture scans a small folder into project "p1", so
 * each test starts with files, parse issues and a snapshot that an import may replace, merge or
 * leave alone. Payloads are written inline with entry, file, project and payload_of, and then go
 * through store or straight to store_bundle_payload. Tests that expect no change compare a dump of
 * the tables from before and after. The derived fixture seals one bundle for its suite and runs
 * import_bundle on envelopes written to the temp folder.
 */
#include "modules/bundles/bundle_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_lines.h"
#include "modules/workspace/crypto.h"
#include "platform/file_io.h"
#include "support/cut_values.h"
#include "support/database_rows.h"
#include "support/memory_database.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/uuid_text.h"

namespace keyloft {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Plain copies of the payload records, so tests can list them inline.
struct E {
  std::string key;
  std::string value;
  // Stored as given and not recomputed, so tests pick numbers such as 9 that the scanned files do
  // not have.
  std::int64_t line;
};

struct F {
  std::string path;
  std::string environment;
  std::vector<E> entries;
};

E entry(std::string key, std::string value, std::int64_t line) {
  return E{std::move(key), std::move(value), line};
}

F file(std::string path, std::string environment, std::vector<E> entries) {
  return F{std::move(path), std::move(environment), std::move(entries)};
}

// Builds the real payload from the plain records, wrapping each value in a SecretBuffer.
// `snapshot_count` adds that many identical snapshot records, since only their number is ever
// looked at.
BundleProjectPayload project(std::string name, std::string root, const std::vector<F>& files,
                             std::size_t snapshot_count = 0) {
  BundleProjectPayload bundled{std::move(name), std::move(root), {}, {}};
  for (const F& f : files) {
    BundleEnvFilePayload stored{f.path, f.environment, {}};
    for (const E& e : f.entries) stored.entries.push_back({e.key, SecretBuffer(e.value), e.line});
    bundled.env_files.push_back(std::move(stored));
  }
  for (std::size_t i = 0; i < snapshot_count; ++i)
    bundled.snapshots.push_back({"r", "2024-01-01T00:00:00+00:00"});
  return bundled;
}

// Takes one project; tests that need more push them onto the result, and bundle order is the order
// of those calls.
BundlePayload payload_of(BundleProjectPayload first) {
  BundlePayload payload;
  payload.projects.push_back(std::move(first));
  return payload;
}

// A workspace holding the project "p1" as a scan stored it: .env, .env.local
// and sub/.env.example, with parse issues, findings and one snapshot.
class BundleImportTest : public ::testing::Test {
 protected:
  // The order is fixed: the folder must exist before the scan, and the scan must be stored as "p1"
  // before a snapshot of "p1" can be made. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
    // Payloads that use this exact string hit the stored project, because projects are matched by
    // root_path.
    root_ = (dir_ / "shop").string();
    write_file(dir_ / "shop" / ".env", "A=1\nB=2\n# note\n");
    // The merge test leaves this file out of its bundle to show that its row stays untouched.
    write_file(dir_ / "shop" / ".env.local", "C=3\n");
    write_file(dir_ / "shop" / "sub" / ".env.example", "A=\n");
    Result<std::vector<ScannedEnvFile>> files = scan_project_folder(root_);
    ASSERT_TRUE(files.ok()) << files.error().diagnostic();
    ASSERT_TRUE(persist_scan(*db_, key_, root_, "p1", *files).ok());
    ASSERT_TRUE(create_version_snapshot(*db_, key_, "p1", std::nullopt, kReasonInitialImport).ok());
  }

  // Every column as text, NULL as "NULL".
  Rows query(const std::string& sql) { return query_rows(*db_, sql); }

  // Every row of every table, for "nothing changed" checks.
  Rows dump() {
    // Rows come in rowid order, so two dumps of the same data compare equal. Timestamps and ids
    // are included, so even a rewrite with equal contents shows up if it moves a date or an id.
    Rows all;
    for (const char* table : {"projects", "env_files", "env_entries", "parse_issues", "version_snapshots",
                              "scan_events", "health_findings", "git_findings", "workspace_metadata"}) {
      for (std::vector<std::string>& row : query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        // The table name leads each row, which tells apart equal rows of different tables and
        // makes a failed comparison readable.
        row.insert(row.begin(), table);
        all.push_back(std::move(row));
      }
    }
    return all;
  }

  // Validates first because store_bundle_payload expects a checked payload. A failed ASSERT leaves
  // only this helper, so the calling test runs on and its own expectations fail as well.
  void store(std::string_view mode, const BundlePayload& payload) {
    ASSERT_TRUE(validate_bundle_payload(payload).ok());
    Status status = store_bundle_payload(*db_, key_, mode, payload);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic();
  }

  // {relative_path: {key: value}} of a project, values decrypted.
  std::map<std::string, std::map<std::string, std::string>> values_of(const std::string& project_id) {
    // The LEFT JOIN keeps files without entries: they come back as one row with a NULL entry id
    // and end up as a path with an empty map.
    std::map<std::string, std::map<std::string, std::string>> values;
    for (const auto& row : query("SELECT f.relative_path, e.key_name, e.id FROM env_files f "
                                 "LEFT JOIN env_entries e ON e.env_file_id = f.id WHERE f.project_id = '" +
                                 project_id + "'")) {
      // Must come before the NULL check, since this access is what creates the map of an empty
      // file.
      auto& keys = values[row[0]];
      if (row[2] == "NULL") continue;
      Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, row[2]);
      EXPECT_TRUE(value.ok()) << row[1];
      // A value that does not decrypt becomes "?", so the comparison in the test also fails and
      // shows which key it was.
      keys[row[1]] = value.ok() ? std::string(value->view()) : "?";
    }
    return values;
  }

  // Gives "" when the project has no such file, which no stored UUID equals.
  std::string file_id(const std::string& project_id, const std::string& path) {
    Result<std::optional<std::string>> id = find_env_file_by_path(*db_, project_id, path);
    EXPECT_TRUE(id.ok());
    return id.ok() && *id ? **id : "";
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<Connection> db_;
  // One fixed 32-byte key both stores the entries and decrypts them in values_of.
  SecretBuffer key_ = SecretBuffer(std::string(32, '\x17'));
};

// Each case is a list of files with the exact error text it must give. The files go into the
// second project of a two-project payload, behind a valid one.
TEST_F(BundleImportTest, ValidationRefusesWhatCouldNotBeStoredOrWrittenBack) {
  struct Case {
    std::vector<F> files;
    std::string expected;  // "" when valid
  };
  std::vector<Case> cases;
  // A project without files is valid.
  cases.push_back({{}, ""});
  // Accepted together: an empty value, a value with outer spaces, a key starting with an
  // underscore, a free environment name, and the same key "A" in two different files.
  cases.push_back({{file(".env", "default", {entry("A", "", 1), entry("_b9", " x ", 2)}),
                    file("a/.env.x", "whatever", {entry("A", "1", 1)})},
                   ""});
  cases.push_back(
      {{file("../../.bashrc", "x", {})}, "target env file path must stay inside the project: ../../.bashrc"});
  cases.push_back(
      {{file("/etc/.env", "x", {})}, "target env file path must stay inside the project: /etc/.env"});
  // This path stays inside the project, so it is the file name that is refused, with its own
  // message.
  cases.push_back({{file("notes.txt", "x", {})},
                   "target file must be named .env, .env.example, or .env.<mode>: notes.txt"});
  cases.push_back(
      {{file("C:/x/.env", "x", {})}, "target env file path must be relative to the project: C:/x/.env"});
  // The refused path is appended even when it is empty, so the text ends in a colon and a space.
  cases.push_back({{file("", "x", {})}, "target env file path is required: "});
  // One file, one spelling: otherwise "./.env" and ".env" would both enter.
  for (const char* spelling : {"./.env", "a//.env", "a/./.env", ".env/", "a/../a/.env"}) {
    cases.push_back({{file(".env", "x", {}), file(spelling, "x", {})},
                     std::string("target env file path must stay inside the project: ") + spelling});
  }
  // Different environment names do not make two files of one path.
  cases.push_back(
      {{file("a/.env", "x", {}), file("a/.env", "y", {})}, "bundle holds the env file a/.env twice"});
  cases.push_back({{file(".env", "x", {entry("A B", "1", 1)})}, "invalid env key: A B"});
  cases.push_back({{file(".env", "x", {entry("", "1", 1)})}, "invalid env key: "});
  // A lone carriage return counts as a line break just as a newline does.
  cases.push_back({{file(".env", "x", {entry("A", "1\r", 1)})}, "env value must be a single line"});
  cases.push_back({{file(".env", "x", {entry("A", "1\n2", 1)})}, "env value must be a single line"});
  cases.push_back({{file(".env", "x", {entry("A", "1", 1), entry("A", "2", 2)})},
                   "bundle holds the key A twice in .env"});
  for (Case& c : cases) {
    BundlePayload payload = payload_of(project("shop", "/w", c.files));
    // A valid project first: the check covers every project of the bundle.
    payload.projects.insert(payload.projects.begin(), project("ok", "/ok", {file(".env", "d", {})}));
    Status status = validate_bundle_payload(payload);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().diagnostic();
    } else {
      ASSERT_FALSE(status.ok()) << c.expected;
      // Compares whole errors, so an error of another kind with the same text would fail too.
      EXPECT_EQ(status.error(), AppError::message(c.expected));
    }
  }
}

// Replacing keeps the project's id and first dates, takes the new name, and leaves only the
// bundle's single file out of the three scanned ones.
TEST_F(BundleImportTest, ReplaceKeepsTheProjectRowAndReplacesEveryFile) {
  const Rows project_before = query("SELECT id, created_at, imported_at, last_scanned_at FROM projects");
  const std::string old_env_id = file_id("p1", ".env");
  // The three entries cover an empty value, a value of two spaces and a placeholder word, which
  // the flag columns below must tell apart.
  store(kBundleModeReplace,
        payload_of(
            project("renamed", root_,
                    {file(".env", "bundled",
                          {entry("EMPTY", "", 4), entry("SPACES", "  ", 5), entry("HOLDER", "changeme", 6)})},
                    3)));

  const Rows after = query("SELECT id, name, created_at, imported_at, last_scanned_at FROM projects");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], "p1");
  EXPECT_EQ(after[0][1], "renamed");
  // The later query also selects the name, so its columns sit one further right: created_at is
  // index 2 here and index 1 in project_before.
  EXPECT_EQ(after[0][2], project_before[0][1]);
  EXPECT_EQ(after[0][3], project_before[0][2]);

  const Rows files = query(
      "SELECT id, relative_path, environment_name, file_hash, exists_on_disk, last_modified_at, created_at, "
      "updated_at FROM env_files");
  ASSERT_EQ(files.size(), 1u);
  // The path is the same but the id is new, which shows that the row was deleted and inserted
  // again, not updated.
  EXPECT_NE(files[0][0], old_env_id);
  EXPECT_TRUE(is_uuid(files[0][0]));
  // The generated id is copied into the expected row because it cannot be known beforehand. Both
  // file dates equal the project's last_scanned_at, as apply_project takes the time once for the
  // project and all its files.
  EXPECT_EQ(files[0], (std::vector<std::string>{files[0][0], ".env", "bundled", "", "0", "NULL", after[0][4],
                                                after[0][4]}));
  // Two spaces are neither empty nor a placeholder; "changeme" is a placeholder. All three are
  // marked secret.
  EXPECT_EQ(query("SELECT key_name, is_secret, is_empty, is_placeholder, line_number, comment, updated_at "
                  "FROM env_entries ORDER BY line_number"),
            (Rows{{"EMPTY", "1", "1", "0", "4", "NULL", after[0][4]},
                  {"SPACES", "1", "0", "0", "5", "NULL", after[0][4]},
                  {"HOLDER", "1", "0", "1", "6", "NULL", after[0][4]}}));
  EXPECT_EQ(values_of("p1"), (std::map<std::string, std::map<std::string, std::string>>{
                                 {".env", {{"EMPTY", ""}, {"SPACES", "  "}, {"HOLDER", "changeme"}}}}));
  // The removed files took their issues and findings with them.
  EXPECT_TRUE(query("SELECT 1 FROM parse_issues").empty());
  // Findings tied to the project as a whole have no env_file_id and are left out of this check.
  EXPECT_TRUE(query("SELECT 1 FROM health_findings WHERE env_file_id IS NOT NULL").empty());
  // The earlier snapshot stays; the bundle's three records are not stored.
  EXPECT_EQ(query("SELECT reason, env_file_id FROM version_snapshots ORDER BY rowid"),
            (Rows{{"Initial import", "NULL"}, {"Imported encrypted bundle", "NULL"}}));
}

// The bundle brings one path that is stored and one that is not, so the result must show all three
// outcomes: a file rewritten, a file added and two files left alone.
TEST_F(BundleImportTest, MergeReplacesMatchingFilesAndKeepsTheRest) {
  // Selects every column, so even a moved updated_at would be noticed.
  const Rows local_before = query("SELECT * FROM env_files WHERE relative_path = '.env.local'");
  const Rows env_before =
      query("SELECT id, created_at, last_modified_at FROM env_files WHERE relative_path = '.env'");
  const Rows issues_before = query("SELECT * FROM parse_issues ORDER BY rowid");
  // Without a parse issue to begin with, the comparison at the end would prove nothing.
  ASSERT_FALSE(issues_before.empty());
  store(kBundleModeMerge, payload_of(project("shop", root_,
                                             {file(".env", "bundled", {entry("A", "changed", 9)}),
                                              file("new/.env.x", "x", {entry("Z", "z", 1)})})));

  EXPECT_EQ(query("SELECT id FROM projects"), (Rows{{"p1"}}));
  EXPECT_EQ(query("SELECT * FROM env_files WHERE relative_path = '.env.local'"), local_before);
  // The merged row keeps its id, created_at and last_modified_at, while the hash and the disk flag
  // are reset because the entries no longer come from the file on disk.
  EXPECT_EQ(query("SELECT id, created_at, last_modified_at, environment_name, file_hash, exists_on_disk FROM "
                  "env_files WHERE relative_path = '.env'"),
            (Rows{{env_before[0][0], env_before[0][1], env_before[0][2], "bundled", "", "0"}}));
  // Merging works on whole files, not on keys: "B" was in the scanned .env, the bundle's .env
  // lacks it, and so it is gone.
  EXPECT_EQ(values_of("p1"), (std::map<std::string, std::map<std::string, std::string>>{
                                 {".env", {{"A", "changed"}}},
                                 {".env.local", {{"C", "3"}}},
                                 {"new/.env.x", {{"Z", "z"}}},
                                 {"sub/.env.example", {{"A", ""}}},
                             }));
  EXPECT_EQ(query("SELECT line_number FROM env_entries WHERE key_name = 'A' AND env_file_id = '" +
                  env_before[0][0] + "'"),
            (Rows{{"9"}}));
  // The .env row was updated and never deleted, so no foreign key removed its issues.
  EXPECT_EQ(query("SELECT * FROM parse_issues ORDER BY rowid"), issues_before);
}

// Imports one payload three times over the root of "p1" and expects three further projects, none
// of which clashes with "p1" or with another import.
TEST_F(BundleImportTest, NewAndDuplicateStoreSeparateProjectsUnderTaggedRoots) {
  const Rows before = dump();
  const BundlePayload payload =
      payload_of(project("copy", root_, {file(".env", "default", {entry("K", "v", 1)})}));
  store(kBundleModeNew, payload);
  store(kBundleModeNew, payload);
  store(kBundleModeDuplicate, payload);

  const Rows stored = query("SELECT id, name, root_path FROM projects WHERE id <> 'p1' ORDER BY rowid");
  ASSERT_EQ(stored.size(), 3u);
  std::set<std::string> roots;
  for (const auto& row : stored) {
    EXPECT_EQ(row[1], "copy");
    const std::string prefix = root_ + " (imported ";
    ASSERT_TRUE(row[2].starts_with(prefix) && row[2].ends_with(")")) << row[2];
    // Cuts the UUID out from between the prefix and the closing bracket. For the root "/w" the
    // prefix is 13 characters and the full path 50, so 50 - 13 - 1 leaves the 36 of the UUID.
    const std::string tag = row[2].substr(prefix.size(), row[2].size() - prefix.size() - 1);
    EXPECT_TRUE(is_uuid(tag)) << tag;
    // The tag is drawn separately from the project id, so the two must differ.
    EXPECT_NE(tag, row[0]);
    roots.insert(row[2]);
    EXPECT_EQ(values_of(row[0]),
              (std::map<std::string, std::map<std::string, std::string>>{{".env", {{"K", "v"}}}}));
    EXPECT_EQ(query("SELECT reason FROM version_snapshots WHERE project_id = '" + row[0] + "'"),
              (Rows{{"Imported encrypted bundle"}}));
  }
  EXPECT_EQ(roots.size(), 3u);
  // The stored project of that root is not touched.
  Rows p1_after;
  // The full dumps differ by the new projects, so only rows with "p1" in some column are compared.
  for (const auto& row : dump()) {
    if (std::find(row.begin(), row.end(), "p1") != row.end()) p1_after.push_back(row);
  }
  Rows p1_before;
  for (const auto& row : before) {
    if (std::find(row.begin(), row.end(), "p1") != row.end()) p1_before.push_back(row);
  }
  EXPECT_EQ(p1_after, p1_before);
}

// Each mode gets a root of its own, so neither finds a project and both have to create one. The
// roots need not exist on disk.
TEST_F(BundleImportTest, MergeAndReplaceWithoutAStoredRootCreateTheProjectThere) {
  for (std::string_view mode : {kBundleModeMerge, kBundleModeReplace}) {
    const std::string root = "/elsewhere/" + std::string(mode);
    store(mode, payload_of(project("far", root, {file(".env", "default", {entry("K", "v", 1)})})));
    const Rows row = query(
        "SELECT id, created_at, imported_at, last_scanned_at FROM projects WHERE root_path = '" + root + "'");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_TRUE(is_uuid(row[0][0]));
    // A new row gets one bound time in all three date columns.
    EXPECT_EQ(row[0][1], row[0][2]);
    EXPECT_EQ(row[0][1], row[0][3]);
  }
}

// The preview payload uses the root of "p1", so storing it by mistake would change existing rows
// and not just add some.
TEST_F(BundleImportTest, PreviewAndAnEmptyBundleStoreNothing) {
  const Rows before = dump();
  store(kBundleModePreview, payload_of(project("x", root_, {file(".env", "d", {entry("K", "v", 1)})})));
  // Without projects even "replace" deletes nothing, since deletion happens only for a project
  // that the bundle names.
  for (std::string_view mode : {kBundleModeReplace, kBundleModeMerge, kBundleModeNew, kBundleModeDuplicate}) {
    store(mode, BundlePayload{});
  }
  EXPECT_EQ(dump(), before);
  // The payload is empty, yet the capital "R" is still refused, so the mode is checked before the
  // early return.
  Status status = store_bundle_payload(*db_, key_, "Replace", BundlePayload{});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::message("unsupported bundle import mode: Replace"));
}

// Each mode is stopped at a different depth, and the dump must come back unchanged each time.
TEST_F(BundleImportTest, AFailurePartWayLeavesTheWorkspaceExactlyAsItWas) {
  // A store that breaks at one chosen row, as a full disk or a constraint would.
  ASSERT_TRUE(
      db_->execute_batch("CREATE TRIGGER fail_boom BEFORE INSERT ON env_entries "
                         "WHEN NEW.key_name = 'BOOM' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;")
          .ok());
  const Rows before = dump();
  // Calls store_bundle_payload directly because the helper `store` expects success. RAISE(ABORT)
  // undoes just the failing insert and leaves the transaction open, so an unchanged dump shows
  // that the import itself rolled back.
  const auto failing = [&](std::string_view mode, BundlePayload payload) {
    Status status = store_bundle_payload(*db_, key_, mode, payload);
    ASSERT_FALSE(status.ok()) << mode;
    EXPECT_EQ(status.error(), AppError::database("injected failure"));
    EXPECT_EQ(dump(), before) << mode;
    // The next call begins a transaction of its own on this connection, which needs the failed one
    // to be closed.
    EXPECT_FALSE(db_->in_transaction());
  };
  // "replace" fails after it has deleted the stored files and written one.
  failing(kBundleModeReplace,
          payload_of(project("shop", root_,
                             {file(".env", "d", {entry("A", "new", 1)}),
                              file(".env.local", "d", {entry("OK", "1", 1), entry("BOOM", "x", 2)})})));
  // At the point of failure the entries of the stored .env are already deleted, so they have to
  // come back.
  failing(kBundleModeMerge, payload_of(project("shop", root_, {file(".env", "d", {entry("BOOM", "x", 1)})})));
  // A later project fails: the earlier one, already stored with its snapshot, goes too.
  BundlePayload two = payload_of(project("first", "/first", {file(".env", "d", {entry("K", "v", 1)})}));
  two.projects.push_back(project("second", "/second", {file(".env", "d", {entry("BOOM", "x", 1)})}));
  failing(kBundleModeNew, std::move(two));
}

// Through the file: one sealed bundle for the suite, since every opening
// derives a key.
class BundleImportFileTest : public BundleImportTest {
 protected:
  // Runs once before the first test of the suite. The contents are chosen for their counts: one
  // project with two files, one of them empty, and five snapshots, and one project with nothing in
  // it.
  static void SetUpTestSuite() {
    BundlePayload payload = payload_of(
        project("shop", "/w/shop",
                {file(".env", "default", {entry("K", "v", 1)}), file(".env.local", "local", {})}, 5));
    payload.projects.push_back(project("bare", "/w/bare", {}));
    Result<BundleEnvelope> sealed = seal_bundle_payload(payload, SecretBuffer("bundle pw"));
    ASSERT_TRUE(sealed.ok());
    envelope_ = new BundleEnvelope(std::move(sealed).value());
  }
  static void TearDownTestSuite() {
    // The static functions own the envelope by hand, as it has to outlive the fixture object that
    // each test gets.
    delete envelope_;
    envelope_ = nullptr;
  }

  // Writes the envelope into the test's own folder and returns the path. A test that needs several
  // files at once must give each a name, or the later one overwrites the earlier.
  std::string bundle_file(const BundleEnvelope& envelope, std::string_view name = "b.bundle") {
    const std::filesystem::path path = dir_ / name;
    write_file(path, write_bundle_envelope(envelope));
    return path.string();
  }

  Result<BundleImportSummary> import(std::string path, std::string_view mode, std::string_view passphrase) {
    return import_bundle(*db_, key_,
                         ImportBundleRequest{std::move(path), SecretBuffer(passphrase), std::string(mode)});
  }

  // Shared by the tests of the suite; a test that needs a changed envelope alters a copy.
  static BundleEnvelope* envelope_;
};

BundleEnvelope* BundleImportFileTest::envelope_ = nullptr;

TEST_F(BundleImportFileTest, PreviewDescribesTheBundleAndStoresNothing) {
  const Rows before = dump();
  Result<BundleImportSummary> summary = import(bundle_file(*envelope_), kBundleModePreview, "bundle pw");
  ASSERT_TRUE(summary.ok()) << summary.error().diagnostic();
  // Compares the exact text, so the order of the keys and of the projects is checked along with
  // the counts.
  EXPECT_EQ(nlohmann::ordered_json(*summary).dump(),
            R"({"format":"keyloft.encrypted_bundle","bundle_version":1,"projects":[)"
            R"({"name":"shop","root_path":"/w/shop","env_file_count":2,"snapshot_count":5},)"
            R"({"name":"bare","root_path":"/w/bare","env_file_count":0,"snapshot_count":0}]})");
  EXPECT_EQ(dump(), before);

  // One space more at the end makes it another passphrase, since nothing is trimmed.
  Result<BundleImportSummary> wrong = import(bundle_file(*envelope_), kBundleModePreview, "bundle pw ");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), AppError::crypto());
}

// The cases follow the stages of import_bundle: mode, file, envelope, then opening. Each input is
// broken for one stage, so the error tells which check answered.
TEST_F(BundleImportFileTest, ChecksComeInOrderAndStoreNothing) {
  const Rows before = dump();
  // Each copy differs from the good envelope in one field, so that field alone explains the
  // failure.
  BundleEnvelope version_two = *envelope_;
  version_two.bundle_version = 2;
  BundleEnvelope other_case = *envelope_;
  other_case.format = "Keyloft.encrypted_bundle";
  BundleEnvelope short_salt = *envelope_;
  short_salt.kdf_salt = "AAAAAAAAAA==";  // 7 bytes
  BundleEnvelope bad_salt = *envelope_;
  // The space is no base64 character, so decoding fails with a message of its own. The salt above
  // does decode and is refused as a crypto error.
  bad_salt.kdf_salt = "AAAA AAAA";
  // The byte E9 starts a longer UTF-8 sequence, but a quote follows it, so the text is not UTF-8.
  write_file(dir_ / "latin1.bundle", "{\"format\":\"caf\xe9\"}");
  // The string "1" takes columns 55 to 57, and the expected error points at its closing quote.
  write_file(dir_ / "string_version.bundle", R"({"format":"keyloft.encrypted_bundle","bundle_version":"1"})");
  // Besides giving the bytes for the next files, this leaves a valid bundle named "good" on disk
  // for the case whose path goes on after a NUL.
  const std::string good = read_file_bytes(bundle_file(*envelope_, "good")).value();
  write_file(dir_ / "nul.bundle", good + "\n" + std::string(1, '\0') + "{}");
  // A byte order mark is valid UTF-8, so the read succeeds and the JSON parser refuses it at
  // column 1.
  write_file(dir_ / "bom.bundle", "\xEF\xBB\xBF" + good);
  write_file(dir_ / "huge.bundle", "");
  std::error_code sparse_error;
  // Sets the length to 64 GiB without writing data; the file has to be refused for its size, not
  // read. The cast is needed because 64 << 30 is 2^36, too large for a 32-bit int.
  std::filesystem::resize_file(dir_ / "huge.bundle", std::uintmax_t{64} << 30, sparse_error);
  ASSERT_FALSE(sparse_error) << sparse_error.message();

  struct Case {
    std::string path;
    std::string mode;
    AppError expected;
  };
  // The first two cases name a missing file and still get the mode error, so the mode is checked
  // before the file is opened. The third has a valid mode and gets the file error. In the path
  // with a NUL, the length 6 is given because a plain literal would end at its first byte.
  const std::vector<Case> cases = {
      {(dir_ / "missing").string(), "Preview", AppError::message("unsupported bundle import mode: Preview")},
      {(dir_ / "missing").string(), " new", AppError::message("unsupported bundle import mode:  new")},
      {(dir_ / "missing").string(), "new", AppError::io("No such file or directory (os error 2)")},
      {dir_.path().string(), "new", AppError::io("Is a directory (os error 21)")},
      {(dir_ / "latin1.bundle").string(), "new", AppError::io("stream did not contain valid UTF-8")},
      {(dir_ / "string_version.bundle").string(), "new",
       AppError::json("invalid type: string, expected i64 at line 1 column 57")},
      {(dir_ / "good").string() + std::string("\0.evil", 6), "new",
       AppError::io("Invalid argument (os error 22)")},
      {(dir_ / "nul.bundle").string(), "new", AppError::json("trailing characters at line 11 column 1")},
      {(dir_ / "bom.bundle").string(), "new", AppError::json("expected value at line 1 column 1")},
      {(dir_ / "huge.bundle").string(), "new",
       AppError::message("file is too large to read; limit is 16 MB")},
      {bundle_file(version_two, "v2"), "replace", AppError::unsupported_bundle()},
      {bundle_file(other_case, "case"), "replace", AppError::unsupported_bundle()},
      {bundle_file(short_salt, "short"), "replace", AppError::crypto()},
      {bundle_file(bad_salt, "bad"), "replace", AppError::message("invalid base64 data")},
  };
  for (const Case& c : cases) {
    Result<BundleImportSummary> summary = import(c.path, c.mode, "bundle pw");
    ASSERT_FALSE(summary.ok()) << c.path;
    EXPECT_EQ(summary.error(), c.expected) << summary.error().diagnostic();
  }
  EXPECT_EQ(dump(), before);
}

// The first project is valid and the second is not. Nothing of the first may be stored, because
// validation covers the whole payload before the store starts.
TEST_F(BundleImportFileTest, APayloadThatFailsValidationStoresNothing) {
  const Rows before = dump();
  BundlePayload payload = payload_of(project("ok", "/ok", {file(".env", "d", {entry("K", "v", 1)})}));
  payload.projects.push_back(project("bad", "/bad", {file("../../.bashrc", "x", {entry("K", "v", 1)})}));
  Result<BundleEnvelope> sealed = seal_bundle_payload(payload, SecretBuffer("pw"));
  ASSERT_TRUE(sealed.ok());
  Result<BundleImportSummary> summary = import(bundle_file(*sealed), kBundleModeNew, "pw");
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(),
            AppError::message("target env file path must stay inside the project: ../../.bashrc"));
  EXPECT_EQ(dump(), before);
}

// The parser cuts a value at " #", so a bundle holding one imports nothing;
// the others are stored as they came.
TEST_F(BundleImportFileTest, AValueTheFileWouldCutImportsNothing) {
  const std::vector<CutValueCase>& cases = cut_value_cases();
  // The database is kept between rounds, so the index gives each case its own project name, root
  // and bundle file.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CutValueCase& c = cases[i];
    SCOPED_TRACE("[" + c.value + "]");
    // Taken anew in each round, as every accepted value adds a project.
    const Rows before = dump();
    const std::string name = "cut-" + std::to_string(i);
    Result<BundleEnvelope> sealed = seal_bundle_payload(
        payload_of(project(name, "/w/" + name, {file(".env", "d", {entry("K", c.value, 1)})})),
        SecretBuffer("pw"));
    ASSERT_TRUE(sealed.ok());
    Result<BundleImportSummary> summary = import(bundle_file(*sealed, name), kBundleModeNew, "pw");
    if (!c.accepted) {
      ASSERT_FALSE(summary.ok());
      // The text names neither key nor file, as validation passes the value error on unchanged.
      EXPECT_EQ(summary.error(), AppError::message(std::string(kValueWouldBeCut)));
      EXPECT_EQ(dump(), before);
      continue;
    }
    ASSERT_TRUE(summary.ok()) << summary.error().diagnostic();
    // The import answers no ids, so the project is found by its name. Its root carries a random
    // tag and could not be predicted.
    const Rows project_id = query("SELECT id FROM projects WHERE name = '" + name + "'");
    ASSERT_EQ(project_id.size(), 1u);
    // The decrypted value must equal the original exactly, with no trimming or quoting added on
    // the way.
    EXPECT_EQ(values_of(project_id[0][0]),
              (std::map<std::string, std::map<std::string, std::string>>{{".env", {{"K", c.value}}}}));
  }
}

}  // namespace
}  // namespace keyloft
