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

namespace keyloft {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class EntryEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    db_ = std::move(opened).value();
    root_ = fs::canonical(dir_.path()) / "app";
    write_file(root_ / ".env", "A=1\nB=2\n");
    auto imported = import_project_folder(*db_, key_, root_.string());
    ASSERT_TRUE(imported.ok()) << imported.error().display();
    file_ = imported->env_files.at(0);
  }

  TempDir dir_;
  std::unique_ptr<Connection> db_;
  fs::path root_;
  EnvFileDetail file_;
  SecretBuffer key_{std::string(32, 'k')};
};

// Another process edits the file (file and stored hash under its write lock)
// while an edit here waits for that lock: the guard must compare against the
// hash committed by then, not one read before waiting.
TEST_F(EntryEditsTest, TheGuardReadsTheStoredHashUnderTheWriteLock) {
  const std::vector<std::pair<const char*, std::function<Status()>>> edits = {
      {"add_env_entry",
       [&]() -> Status {
         auto added = add_env_entry(*db_, key_, AddEnvEntryRequest{file_.id, "NEW", SecretBuffer(std::string("x"))});
         if (!added.ok()) return added.error();
         return {};
       }},
      {"reorder_env_entries", [&]() -> Status {
         std::vector<ReorderItem> items;
         for (auto it = file_.entries.rbegin(); it != file_.entries.rend(); ++it) items.push_back({it->id, 0});
         auto reordered = reorder_env_entries(*db_, key_, ReorderEnvEntriesRequest{file_.id, items});
         if (!reordered.ok()) return reordered.error();
         return {};
       }}};
  auto other = open_workspace_database(dir_ / "keyloft.sqlite3");
  ASSERT_TRUE(other.ok()) << other.error().display();
  int round = 0;
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE").ok());
    Status outcome;
    std::thread waiting([&] { outcome = edit(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    std::ifstream in(root_ / ".env", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text += "OTHER" + std::to_string(round++) + "=1\n";
    write_file(root_ / ".env", text);
    auto store = (*other)->prepare("UPDATE env_files SET file_hash = ?1 WHERE id = ?2");
    ASSERT_TRUE(store.ok());
    store->bind(1, hash_content(text)).bind(2, file_.id);
    ASSERT_TRUE(store->run().ok());
    ASSERT_TRUE((*other)->execute("COMMIT").ok());

    waiting.join();
    EXPECT_TRUE(outcome.ok()) << outcome.error().display();
  }
}

}  // namespace
}  // namespace keyloft
