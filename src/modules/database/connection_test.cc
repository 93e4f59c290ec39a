#include "modules/database/connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/database/schema.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

// A watched column's text on one side of a change, "-" where there is none.
std::string side(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string("-");
}

// Writes down what the connection tells it, one word an event.
class RecordingWatcher final : public RowWatcher {
 public:
  void row_changed(const RowChange& change) override {
    const char* name = change.operation() == SQLITE_INSERT   ? "insert"
                       : change.operation() == SQLITE_UPDATE ? "update"
                                                             : "delete";
    events.push_back(std::string(name) + " " + std::to_string(change.rowid()));
    // The snapshot's env_file_id (column 2) on each side of the change.
    values.push_back(side(change.old_text(2)) + ">" + side(change.new_text(2)));
  }
  void committed() override { events.push_back("commit"); }
  void rolled_back() override { events.push_back("rollback"); }

  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> take_values() { return std::exchange(values, {}); }

  std::vector<std::string> events;
  std::vector<std::string> values;
};

class RowWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_workspace_database(folder_ / "workspace.db");
    ASSERT_TRUE(opened.ok()) << opened.error().diagnostic();
    db_ = std::move(opened).value();
    exec(
        "INSERT INTO projects (id, name, root_path, created_at, imported_at) VALUES ('p', 'p', '/p', 't', "
        "'t')");
    exec(
        "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, exists_on_disk, "
        "created_at, updated_at) VALUES ('f', 'p', '.env', 'default', '', 1, 't', 't')");
  }

  void exec(const std::string& sql, Connection* connection = nullptr) {
    Status status = (connection ? connection : db_.get())->execute(sql);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic() << " in " << sql;
  }

  void add_snapshot(const std::string& id, Connection* connection = nullptr) {
    exec(
        "INSERT INTO version_snapshots (id, project_id, env_file_id, reason, payload_ciphertext, "
        "payload_nonce, "
        "payload_tag, key_version, created_at) VALUES ('" +
            id + "', 'p', 'f', 'r', '', '', '', 1, 't')",
        connection);
  }

  TempDir folder_;
  std::unique_ptr<Connection> db_;
};

TEST_F(RowWatcherTest, ToldOfEveryRowChangeOfItsTableAndOfHowTransactionsEnd) {
  RecordingWatcher& watcher = db_->row_watcher<RecordingWatcher>("version_snapshots");
  EXPECT_EQ(&watcher, &db_->row_watcher<RecordingWatcher>("version_snapshots"));

  add_snapshot("s1");
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"insert 1", "commit"}));

  // Other tables are not reported; their commits are.
  exec("UPDATE projects SET name = 'q'");
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"commit"}));

  const Status undone = db_->with_immediate_transaction([&]() -> Status {
    add_snapshot("s2");
    add_snapshot("s3");
    return AppError::message("undone");
  });
  EXPECT_FALSE(undone.ok());
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"insert 2", "insert 3", "rollback"}));

  // The foreign keys' actions: a deleted file leaves its snapshots without
  // one, a deleted project takes them along.
  add_snapshot("s4");
  watcher.take();
  EXPECT_EQ(watcher.take_values(), (std::vector<std::string>{"->f", "->f", "->f", "->f"}));
  exec("DELETE FROM env_files WHERE id = 'f'");
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"update 1", "update 2", "commit"}));
  // A NULL is no text.
  EXPECT_EQ(watcher.take_values(), (std::vector<std::string>{"f>-", "f>-"}));
  exec("DELETE FROM projects WHERE id = 'p'");
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"delete 1", "delete 2", "commit"}));
}

// Writes down the text of a watched table's second column on both sides.
class PlainTableWatcher final : public RowWatcher {
 public:
  void row_changed(const RowChange& change) override {
    values.push_back(side(change.old_text(1)) + ">" + side(change.new_text(1)));
  }
  void committed() override {}
  void rolled_back() override {}

  std::vector<std::string> values;
};

TEST_F(RowWatcherTest, EveryRowIsNamedAlsoWhenATableIsEmptiedAtOnce) {
  // A table in no foreign key and without triggers, which SQLite would
  // otherwise empty without visiting its rows.
  exec("CREATE TABLE plain (a INTEGER, b TEXT)");
  PlainTableWatcher& watcher = db_->row_watcher<PlainTableWatcher>("plain");
  exec("INSERT INTO plain VALUES (1, 'x'), (2, 'y'), (3, NULL)");
  exec("UPDATE plain SET b = 'z' WHERE a = 1");
  exec("DELETE FROM plain");
  EXPECT_EQ(watcher.values, (std::vector<std::string>{"->x", "->y", "->-", "x>z", "z>-", "y>-", "->-"}));
}

TEST_F(RowWatcherTest, DataVersionMovesWithOtherConnectionsCommitsOnly) {
  auto other = open_workspace_database(folder_ / "workspace.db");
  ASSERT_TRUE(other.ok()) << other.error().diagnostic();
  RecordingWatcher& watcher = db_->row_watcher<RecordingWatcher>("version_snapshots");

  Result<std::int64_t> before = db_->data_version();
  ASSERT_TRUE(before.ok()) << before.error().diagnostic();
  add_snapshot("mine");
  EXPECT_EQ(*db_->data_version(), *before);

  add_snapshot("theirs", other->get());
  const std::int64_t after = *db_->data_version();
  EXPECT_NE(after, *before);
  EXPECT_EQ(*db_->data_version(), after);
  // The other connection's rows are never reported here.
  EXPECT_EQ(watcher.take(), (std::vector<std::string>{"insert 1", "commit"}));
}

}  // namespace
}  // namespace keyloft
