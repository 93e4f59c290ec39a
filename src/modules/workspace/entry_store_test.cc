/*
 * Tests the entry store and its reader against an in-memory database holding one project and one
 * env file. Entries go in through the store() helper, and are then checked by decrypting them, by
 * listing their plain columns with rows(), or by visiting them with the reader. The fixture's
 * single key serves both encryption and decryption, so a value that fails to open does so because
 * of its tag or its place.
 */
#include "modules/workspace/entry_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/workspace/crypto.h"
#include "support/database_rows.h"
#include "support/memory_database.h"

namespace keyloft {
namespace {

class EnvEntryStoreTest : public ::testing::Test {
 protected:
  // The fatal assertions end the setup at once, so a missing database is not dereferenced. Tests
  // store under project `p` and file `f`.
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(db_->execute_batch(
                       "INSERT INTO projects VALUES ('p', 'p', '/p', 't', 't', NULL);"
                       "INSERT INTO env_files VALUES ('f', 'p', '.env', 'default', '', 1, NULL, 't', 't');")
                    .ok());
  }

  // Prepares a new statement for each call, so one test can mix both ways of treating an existing
  // key.
  Status store(ExistingEntry existing, const EnvEntryRow& row) {
    Result<EnvEntryStore> store = EnvEntryStore::prepare(*db_, existing);
    if (!store.ok()) return store.error();
    return store->store(key_, row);
  }

  // Rowid order lists entries as they were inserted. The nonce, ciphertext and tag are left out
  // because they differ from run to run.
  DatabaseRows rows() {
    return query_rows(*db_,
                      "SELECT id, key_name, key_version, is_secret, is_empty, is_placeholder, line_number, "
                      "comment, updated_at FROM env_entries ORDER BY rowid");
  }

  std::unique_ptr<Connection> db_;
  // Thirty-two bytes, the length of a workspace key.
  SecretBuffer key_{std::string(32, 'k')};
};

TEST_F(EnvEntryStoreTest, StoresTheValueEncryptedWithFlagsFromTheValueAsGiven) {
  // An empty text, a blank one that must not count as empty, a placeholder and an ordinary value.
  const std::vector<std::string> values = {"", " ", "changeme", "plain"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string id = "e" + std::to_string(i);
    const std::string key_name = "K" + std::to_string(i);
    ASSERT_TRUE(store(ExistingEntry::Fails,
                      {id, "p", "f", key_name, values[i], static_cast<std::int64_t>(i + 1), "t1"})
                    .ok());
    Result<SecretBuffer> value = decrypt_stored_entry(*db_, key_, id);
    ASSERT_TRUE(value.ok()) << value.error().display();
    EXPECT_EQ(value->view(), values[i]);
  }
  EXPECT_EQ(rows(), (DatabaseRows{{"e0", "K0", "1", "1", "1", "0", "1", "NULL", "t1"},
                                  {"e1", "K1", "1", "1", "0", "0", "2", "NULL", "t1"},
                                  {"e2", "K2", "1", "1", "0", "1", "3", "NULL", "t1"},
                                  {"e3", "K3", "1", "1", "0", "0", "4", "NULL", "t1"}}));
}

TEST_F(EnvEntryStoreTest, AKeyStoredAlreadyFailsOrIsReplacedInPlace) {
  ASSERT_TRUE(store(ExistingEntry::Fails, {"e1", "p", "f", "K", "old", 1, "t1"}).ok());
  // Sets a column that the store never writes, to show below that a replacement keeps it.
  ASSERT_TRUE(db_->execute("UPDATE env_entries SET comment = 'note'").ok());

  // The id is new, so only the pair of file and key clashes.
  Status again = store(ExistingEntry::Fails, {"e2", "p", "f", "K", "new", 2, "t2"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(),
            "database error: UNIQUE constraint failed: env_entries.env_file_id, env_entries.key_name");

  // The empty value turns is_empty from 0 to 1, which shows that a replacement derives the flags
  // again. The id "e2" given here is dropped.
  ASSERT_TRUE(store(ExistingEntry::Replaced, {"e2", "p", "f", "K", "", 2, "t2"}).ok());
  EXPECT_EQ(rows(), (DatabaseRows{{"e1", "K", "1", "1", "1", "0", "2", "note", "t2"}}));
  // The row kept its id, and the new value opens under it.
  EXPECT_EQ(decrypt_stored_entry(*db_, key_, "e1")->view(), "");
}

TEST_F(EnvEntryStoreTest, AStoredRowHoldsAnEntryOnlyWithItsValueLineAndFlags) {
  ASSERT_TRUE(store(ExistingEntry::Fails, {"e1", "p", "f", "K", "changeme", 3, "t1"}).ok());
  Result<StoredEntryReader> reader = StoredEntryReader::prepare(*db_);
  ASSERT_TRUE(reader.ok());
  int visited = 0;
  // The row's texts last only while it is visited, so every case is put then.
  Status read = reader->each("f", [&](const StoredEntry& row) -> Status {
    ++visited;
    EXPECT_EQ(row.key_name, "K");
    EXPECT_EQ(row.id, "e1");
    EXPECT_EQ(row.line_number, 3);
    EXPECT_FALSE(row.is_empty);
    EXPECT_TRUE(row.is_placeholder);

    // Each copy differs from the visited row in one field; its other texts still point into the
    // statement, so it too is good only during this visit.
    StoredEntry not_a_placeholder = row;
    not_a_placeholder.is_placeholder = false;
    StoredEntry other_tag = row;
    other_tag.value_tag = "AAAAAAAAAAAAAAAAAAAAAA==";  // sixteen zero bytes
    // `stored` is a reference, so the row and the altered copies must outlive the table of cases.
    struct Case {
      const char* name;
      const StoredEntry& stored;
      EnvEntryRow row;
      bool holds;
    };
    // Every case carries the time "t2" while the row was stored with "t1", so the first one also
    // shows that the time is not compared. In the last, line and flags agree and only the file
    // differs, so it is the decryption that refuses.
    const Case cases[] = {
        {"as stored", row, {"e1", "p", "f", "K", "changeme", 3, "t2"}, true},
        {"another value", row, {"e1", "p", "f", "K", "changeme!", 3, "t2"}, false},
        {"another line", row, {"e1", "p", "f", "K", "changeme", 4, "t2"}, false},
        {"a flag not as the value gives it",
         not_a_placeholder,
         {"e1", "p", "f", "K", "changeme", 3, "t2"},
         false},
        {"a value that does not open", other_tag, {"e1", "p", "f", "K", "changeme", 3, "t2"}, false},
        // The associated data binds the value to its place.
        {"another file's row", row, {"e1", "p", "g", "K", "changeme", 3, "t2"}, false},
    };
    EntryValueOpener opener(key_);
    for (const Case& c : cases) EXPECT_EQ(holds_entry(opener, c.stored, c.row), c.holds) << c.name;
    return {};
  });
  ASSERT_TRUE(read.ok());
  // The checks sit inside the visitor, so without this count a reading that found no row would
  // pass.
  EXPECT_EQ(visited, 1);

  // A failing visit ends the reading with its error.
  Status stopped = reader->each("f", [](const StoredEntry&) -> Status { return AppError::crypto(); });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), AppError::crypto());
}

}  // namespace
}  // namespace keyloft
