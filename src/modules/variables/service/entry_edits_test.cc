/*
 * Makes an edit wait for the database's write lock while a second connection changes the env file
 * and its stored hash, then requires the edit to succeed. Adding an entry and reordering entries
 * each take one round on the same file, so the second round starts from what the first left
 * behind.
 */
#include "modules/variables/service/entry_edits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/variables/service/reorder.h"
#include "modules/workspace/crypto.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/workspace_fixture.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

class EntryEditsTest : public WorkspaceTest {
 protected:
  // The base SetUp runs first, and .env must exist before the import so that file_ holds the ids
  // of A and B.
  void SetUp() override {
    WorkspaceTest::SetUp();
    write_file(root_ / ".env", "A=1\nB=2\n");
    const ProjectDetail imported = import_root();
    ASSERT_EQ(imported.env_files.size(), 1u);
    file_ = imported.env_files.at(0);
  }

  // Taken once at import; the edits use only its ids, which must still be valid in the second
  // round.
  EnvFileDetail file_;
};

// Another process edits the file (file and stored hash under its write lock)
// while an edit here waits for that lock: the guard must compare against the
// hash committed by then, not one read before waiting.
TEST_F(EntryEditsTest, TheGuardReadsTheStoredHashUnderTheWriteLock) {
  const std::vector<std::pair<const char*, std::function<Status()>>> edits = {
      {"add_env_entry",
       [&]() -> Status {
         auto added =
             add_env_entry(*db_, key_, AddEnvEntryRequest{file_.id, "NEW", SecretBuffer(std::string("x"))});
         if (!added.ok()) return added.error();
         return {};
       }},
      {"reorder_env_entries", [&]() -> Status {
         std::vector<ReorderItem> items;
         for (auto it = file_.entries.rbegin(); it != file_.entries.rend(); ++it)
           items.push_back({it->id, 0});
         auto reordered = reorder_env_entries(*db_, key_, ReorderEnvEntriesRequest{file_.id, items});
         if (!reordered.ok()) return reordered.error();
         return {};
       }}};
  // A connection of its own to the same database file plays the other process.
  auto other = open_workspace_database(dir_ / "keyloft.sqlite3");
  ASSERT_TRUE(other.ok()) << other.error().display();
  int round = 0;
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    // IMMEDIATE takes the write lock at once, before any write, so the edit's own transaction has
    // to wait.
    ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE").ok());
    Status outcome;
    std::thread waiting([&] { outcome = edit(); });
    // Gives the thread time to reach the lock; an edit that read the hash too early would by then
    // hold the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    // Read afresh in each round, because the previous edit rewrote the file.
    std::ifstream in(root_ / ".env", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The round number keeps the keys apart: OTHER0, then OTHER1.
    text += "OTHER" + std::to_string(round++) + "=1\n";
    write_file(root_ / ".env", text);
    auto store = (*other)->prepare("UPDATE env_files SET file_hash = ?1 WHERE id = ?2");
    ASSERT_TRUE(store.ok());
    // The hash is that of the exact bytes just written, so file and database agree again once
    // COMMIT releases the lock.
    store->bind(1, hash_content(text)).bind(2, file_.id);
    ASSERT_TRUE(store->run().ok());
    ASSERT_TRUE((*other)->execute("COMMIT").ok());

    // The thread writes outcome, so it may be read only after the join.
    waiting.join();
    EXPECT_TRUE(outcome.ok()) << outcome.error().display();
  }
}

}  // namespace
}  // namespace keyloft
