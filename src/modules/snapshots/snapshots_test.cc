/*
 * Runs snapshot creation, payload collection, listing and the JSON and reason texts against a
 * workspace database that each fixture test opens anew. Helpers insert projects, files and
 * encrypted entries straight through SQL, so a test decides the insertion order and can plant a
 * value that won't decrypt. After the code under test has run, the stored rows are read back,
 * their associated data is rebuilt from project and snapshot id, and the payload is decrypted with
 * the same key and compared byte for byte. A project is added before its files, and a file before
 * its entries.
 */
#include "modules/snapshots/snapshots.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "support/memory_database.h"

namespace keyloft {
namespace {

SecretBuffer test_key() {
  return SecretBuffer(std::string(32, '\x5a'));
}

class SnapshotsTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so no helper meets a null db_.
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
  }

  // The fatal assertion leaves only this helper: the calling test is marked failed but goes on.
  // The SQL text is in the message because many inserts pass through here.
  void exec(const std::string& sql) {
    Status status = db_->execute(sql);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic() << " in " << sql;
  }

  // The values are pasted between single quotes, so an argument must not hold a quote itself.
  void add_project(const std::string& id, const std::string& name, const std::string& root) {
    exec("INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) VALUES ('" +
         id + "', '" + name + "', '" + root + "', 't', 't', 't')");
  }

  void add_file(const std::string& project_id, const std::string& id, const std::string& path) {
    exec(
        "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, exists_on_disk, "
        "last_modified_at, created_at, updated_at) VALUES ('" +
        id + "', '" + project_id + "', '" + path + "', 'default', '', 1, NULL, 't', 't')");
  }

  // Stores `value` encrypted for (project, file, key_for_data), which is the
  // entry's own key unless a test wants a value that will not decrypt.
  void add_entry(const std::string& project_id, const std::string& file_id, const std::string& key_name,
                 std::string_view value, std::int64_t line, std::optional<std::string> key_for_data = {}) {
    // Static, so entry ids stay distinct across files, projects and tests in one run. A test can't
    // count on a particular number, as it depends on what ran before.
    static int counter = 0;
    // The associated data ties the ciphertext to one project, file and key name. With key_for_data
    // "OTHER" and key_name "MOVED", the row says MOVED but the value is sealed for OTHER, so
    // opening it under the row's own name fails.
    Result<EncryptedValue> sealed = encrypt_value(
        key_, value, entry_associated_data(project_id, file_id, key_for_data.value_or(key_name)));
    ASSERT_TRUE(sealed.ok());
    Result<Statement> insert = db_->prepare(
        "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, value_tag, "
        "key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, 0, 0, ?7, 't')");
    ASSERT_TRUE(insert.ok());
    insert->bind(1, "entry-" + std::to_string(++counter))
        .bind(2, file_id)
        .bind(3, key_name)
        .bind(4, sealed->ciphertext)
        .bind(5, sealed->nonce)
        .bind(6, sealed->tag)
        .bind(7, line);
    ASSERT_TRUE(insert->run().ok());
  }

  // One row of version_snapshots, with its payload columns already put together in the form
  // decrypt_value takes.
  struct StoredSnapshot {
    std::string id;
    std::optional<std::string> env_file_id;
    std::string reason;
    std::int64_t key_version;
    std::string created_at;
    EncryptedValue sealed;
  };

  // Ordering by rowid gives the rows in the order they were inserted, so rows[0] is the first
  // snapshot a test made.
  std::vector<StoredSnapshot> stored_snapshots() {
    std::vector<StoredSnapshot> rows;
    Result<Statement> query = db_->prepare(
        "SELECT id, env_file_id, reason, key_version, created_at, payload_nonce, payload_ciphertext, "
        "payload_tag, project_id FROM version_snapshots ORDER BY rowid");
    EXPECT_TRUE(query.ok());
    while (*query->step()) {
      StoredSnapshot row;
      row.id = *query->text(0);
      row.env_file_id = *query->optional_text(1);
      row.reason = *query->text(2);
      row.key_version = *query->integer(3);
      row.created_at = *query->text(4);
      // Nonce comes before ciphertext here, and the SELECT lists its columns in that same order.
      // The associated data needs row.id, so the id must be read first. The key version is the
      // constant; the stored one is kept in row.key_version to be checked on its own.
      row.sealed = {std::string(kEncryptionAlgorithm),
                    *query->text(5),
                    *query->text(6),
                    *query->text(7),
                    snapshot_associated_data(*query->text(8), row.id),
                    kEncryptionKeyVersion};
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The check is non-fatal because a function that returns a value can't use ASSERT. A failed
  // decryption gives an empty string, so the caller's comparison with the expected JSON fails as
  // well.
  std::string open_payload(const StoredSnapshot& row) {
    Result<SecretBuffer> plain = decrypt_value(key_, row.sealed);
    EXPECT_TRUE(plain.ok());
    return plain.ok() ? std::string(plain->view()) : std::string();
  }

  std::unique_ptr<Connection> db_;
  // The same key seals the entries, makes the snapshot and opens its payload.
  SecretBuffer key_ = test_key();
};

TEST_F(SnapshotsTest, WholeProjectPayloadIsExactCompactJsonUnderItsAssociatedData) {
  add_project("p1", "shop", "/work/shop");
  add_file("p1", "f-b", "b/.env");
  add_file("p1", "f-a", ".env");
  // A file without entries must still appear, with an empty array.
  add_file("p1", "f-empty", ".env.local");
  add_entry("p1", "f-a", "SECOND", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", 7);
  add_entry("p1", "f-a", "FIRST", "say \"hi\" \\ back\nslash\ttab\x01", 2);
  add_entry("p1", "f-b", "EMPTY", "", 1);

  Status made = create_version_snapshot(*db_, key_, "p1", std::nullopt, kReasonInitialImport);
  ASSERT_TRUE(made.ok()) << made.error().diagnostic();

  std::vector<StoredSnapshot> rows = stored_snapshots();
  ASSERT_EQ(rows.size(), 1u);
  // A UUID in text form is 32 hex digits and 4 hyphens.
  EXPECT_EQ(rows[0].id.size(), 36u);
  EXPECT_EQ(rows[0].env_file_id, std::nullopt);
  EXPECT_EQ(rows[0].reason, "Initial import");
  EXPECT_EQ(rows[0].key_version, 1);
  // UTC is written as a numeric offset, the same form the list test uses for its timestamps.
  EXPECT_NE(rows[0].created_at.find("+00:00"), std::string::npos);
  EXPECT_EQ(
      open_payload(rows[0]),
      "{\"project_name\":\"shop\",\"root_path\":\"/work/shop\",\"env_files\":["
      "{\"relative_path\":\".env\",\"entries\":["
      "{\"key_name\":\"FIRST\",\"value\":\"say \\\"hi\\\" \\\\ "
      "back\\nslash\\ttab\\u0001\",\"line_number\":2},"
      "{\"key_name\":\"SECOND\",\"value\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91\",\"line_number\":7}]},"
      "{\"relative_path\":\".env.local\",\"entries\":[]},"
      "{\"relative_path\":\"b/.env\",\"entries\":[{\"key_name\":\"EMPTY\",\"value\":\"\",\"line_number\":1}]}"
      "]}");

  // The payload is bound to its project and snapshot id.
  StoredSnapshot moved = rows[0];
  // Only the project in the associated data changes; key, nonce, ciphertext and tag stay as they
  // were, so the error comes from the binding alone.
  moved.sealed.associated_data = snapshot_associated_data("p2", rows[0].id);
  EXPECT_EQ(decrypt_value(key_, moved.sealed).error(), AppError::crypto());
  EXPECT_EQ(snapshot_associated_data("p1", "s1"), "snapshot:p1/s1");
  EXPECT_EQ(kSnapshotAssociatedDataPrefix.size(), 9u);
}

TEST_F(SnapshotsTest, SingleFileAndEmptyProjectPayloads) {
  add_project("p1", "shop", "/work/shop");
  add_project("p2", "bare", "/work/bare");
  add_file("p1", "f-a", ".env");
  add_file("p1", "f-b", ".env.test");
  add_entry("p1", "f-a", "A", "1", 1);
  add_entry("p1", "f-b", "B", "2", 1);

  // With a file id the payload holds that file alone: entry A of f-a must not show up, and the row
  // keeps the link to f-b.
  ASSERT_TRUE(create_version_snapshot(*db_, key_, "p1", "f-b", kReasonValueUpdated).ok());
  // A project without files is no error; its snapshot has an empty env_files array.
  ASSERT_TRUE(create_version_snapshot(*db_, key_, "p2", std::nullopt, kReasonProjectRescan).ok());

  std::vector<StoredSnapshot> rows = stored_snapshots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].env_file_id, "f-b");
  EXPECT_EQ(open_payload(rows[0]),
            "{\"project_name\":\"shop\",\"root_path\":\"/work/shop\",\"env_files\":["
            "{\"relative_path\":\".env.test\",\"entries\":[{\"key_name\":\"B\",\"value\":\"2\",\"line_"
            "number\":1}]}]}");
  EXPECT_EQ(open_payload(rows[1]),
            "{\"project_name\":\"bare\",\"root_path\":\"/work/bare\",\"env_files\":[]}");
}

TEST_F(SnapshotsTest, FailuresWriteNoRow) {
  add_project("p1", "shop", "/work/shop");
  add_file("p1", "f-a", ".env");
  add_file("p1", "f-bad", ".env.bad");
  // Sealed for the key OTHER but stored as MOVED, so this value can't be decrypted.
  add_entry("p1", "f-bad", "MOVED", "x", 1, "OTHER");

  struct Case {
    const char* project;
    std::optional<std::string_view> file;
    std::string display;
  };
  // An unknown project and an unknown file both end as a query without rows. The last case shows
  // that one unreadable entry fails the whole project's snapshot, though f-a has nothing wrong
  // with it.
  const Case cases[] = {
      {"nope", std::nullopt, "database error: Query returned no rows"},
      {"p1", "no-such-file", "database error: Query returned no rows"},
      {"p1", "f-bad", "crypto error"},
      {"p1", std::nullopt, "crypto error"},
  };
  for (const Case& c : cases) {
    Status made = create_version_snapshot(*db_, key_, c.project, c.file, kReasonEntryAdded);
    ASSERT_FALSE(made.ok()) << c.project;
    EXPECT_EQ(made.error().display(), c.display) << c.project;
  }
  // Checked once after all four cases, so a row left by any of them would show.
  EXPECT_TRUE(stored_snapshots().empty());

  // Asking for f-a succeeds although f-bad is in the same project: only the requested file's
  // entries are decrypted.
  Result<SnapshotPayload> payload = collect_project_payload(*db_, key_, "p1", "f-a");
  ASSERT_TRUE(payload.ok());
  EXPECT_TRUE(payload->env_files.at(0).entries.empty());
}

TEST_F(SnapshotsTest, ListIsNewestFirstAndSurvivesFileDeletion) {
  add_project("p1", "shop", "/work/shop");
  add_project("p2", "other", "/work/other");
  add_file("p1", "f-a", ".env");
  // The file argument is pasted as SQL, so an id brings its own quotes and NULL stands bare.
  auto add_row = [&](const char* id, const char* project, const char* file, const char* created_at) {
    exec(
        std::string("INSERT INTO version_snapshots (id, project_id, env_file_id, reason, payload_ciphertext, "
                    "payload_nonce, payload_tag, key_version, created_at) VALUES ('") +
        id + "', '" + project + "', " + file + ", 'r-" + id + "', '', '', '', 1, '" + created_at + "')");
  };
  // Whole seconds carry no fraction, so "+" meets "." in the text comparison.
  add_row("s-mid", "p1", "'f-a'", "2024-03-05T10:11:12+00:00");
  // At the 20th character "." (0x2E) is greater than "+" (0x2B), so the half second sorts after
  // the whole second, as it should.
  add_row("s-late", "p1", "NULL", "2024-03-05T10:11:12.500+00:00");
  // The day, 04 against 05, decides before the long fraction is reached.
  add_row("s-early", "p1", "NULL", "2024-03-04T23:59:59.999999999+00:00");
  // Same time as s-mid, and expected ahead of it in the list.
  add_row("s-tie", "p1", "NULL", "2024-03-05T10:11:12+00:00");
  // Newer than all the others but in p2, so it would come first if the project filter were lost.
  add_row("s-other", "p2", "NULL", "2025-01-01T00:00:00+00:00");

  // Removing the file must leave s-mid in place with its file link set to null, which the check of
  // listed->at(2) relies on.
  exec("DELETE FROM env_files WHERE id = 'f-a'");

  Result<std::vector<SnapshotSummary>> listed = list_project_snapshots(*db_, "p1");
  ASSERT_TRUE(listed.ok()) << listed.error().diagnostic();
  std::vector<std::string> ids;
  for (const SnapshotSummary& s : *listed) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s-late", "s-tie", "s-mid", "s-early"}));
  EXPECT_EQ(listed->at(2),
            (SnapshotSummary{"s-mid", "p1", std::nullopt, "r-s-mid", "2024-03-05T10:11:12+00:00"}));

  // An unknown project gives an empty list here, whereas creating a snapshot for one is an error.
  Result<std::vector<SnapshotSummary>> none = list_project_snapshots(*db_, "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(SnapshotSummaryJson, MembersInOrderWithNullFile) {
  auto written = [](const SnapshotSummary& summary) {
    JsonWriter out;
    write_snapshot_summary(out, summary);
    return out.take_text().value();
  };
  EXPECT_EQ(written(SnapshotSummary{"s", "p", "f", "Entry added", "t"}),
            R"({"id":"s","project_id":"p","env_file_id":"f","reason":"Entry added","created_at":"t"})");
  // A missing file id is written as null; the member is not left out.
  EXPECT_EQ(written(SnapshotSummary{"s", "p", std::nullopt, "Project rescan", "t"}),
            R"({"id":"s","project_id":"p","env_file_id":null,"reason":"Project rescan","created_at":"t"})");
}

TEST(SnapshotReasons, FilledTexts) {
  // The file that was written comes first, its source second. Swapped arguments would still
  // compile, since both are plain text.
  EXPECT_EQ(reason_created_from("config/.env.local", ".env.example"),
            "Created config/.env.local from .env.example");
  EXPECT_EQ(reason_exported_from(".env.redacted", ".env"), "Exported .env.redacted from .env");
  EXPECT_EQ(reason_added_missing_keys(".env", ".env.example"),
            "Added missing keys to .env from .env.example");
  // A path that itself holds "{}" is inserted as it is.
  EXPECT_EQ(reason_created_from("{}/.env", "a"), "Created {}/.env from a");
}

}  // namespace
}  // namespace keyloft
