/*
 * Checks the snapshot list cache in two ways, on two connections to one workspace database. The
 * first test plays a long history of writes and after each step compares the list loaded through
 * the cache with a plain listing, on both connections. The other tests call the cache directly
 * with made-up blocks and rowids, and use real statements where row changes, commits or rollbacks
 * must reach it. Each connection has its own cache, so a write through one shows what the other
 * does about a foreign commit.
 */
#include "modules/snapshots/snapshot_list_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/snapshots/snapshots.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

// The detail's list, kept beside the connection, against a fresh read after
// each step of one history: every way a row can come, change or go, through
// this connection or another one on the same file.
class SnapshotListCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open();
    other_ = open();
    exec(*db_,
         "INSERT INTO projects (id, name, root_path, created_at, imported_at) VALUES "
         "('p1', 'one', '/one', 't', 't'), ('p2', 'two', '/two', 't', 't')");
    // Only p1 gets an env file, so snapshots of p2 are stored without one.
    exec(*db_,
         "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, exists_on_disk, "
         "created_at, updated_at) VALUES ('f1', 'p1', '.env', 'default', '', 1, 't', 't')");
  }

  // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function that returns
  // void.
  std::unique_ptr<Connection> open() {
    auto opened = open_workspace_database(folder_ / "workspace.db");
    EXPECT_TRUE(opened.ok()) << opened.error().diagnostic();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // A failed ASSERT leaves only this helper and the caller runs on, so callers that must stop ask
  // HasFatalFailure() afterwards.
  static void exec(Connection& connection, const std::string& sql) {
    Status status = connection.execute(sql);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic() << " in " << sql;
  }

  // A snapshot row (of the file f1 while it is there, for p1); `created_at`
  // defaults to a time after every earlier one.
  static void add(Connection& connection, const std::string& id, const std::string& project = "p1",
                  std::string created_at = "", const std::string& rowid = "NULL",
                  const std::string& reason = "'r'") {
    static int clock = 0;
    // Starting from 100000 keeps the fraction at six digits, so that text order is time order: the
    // first row gets .100001 and the tenth .100010. The counter is shared by all tests in the
    // process and has room for 899,999 rows.
    if (created_at.empty()) created_at = "2024-05-01T10:00:00." + std::to_string(100000 + ++clock) + "+00:00";
    // Once f1 is deleted the subquery gives NULL, so the same call goes on working for the later
    // steps.
    const std::string file = project == "p1" ? "(SELECT id FROM env_files WHERE id = 'f1')" : "NULL";
    // `rowid` and `reason` go in as SQL, not as quoted text: NULL lets SQLite choose the rowid,
    // and a caller can pass an expression such as a CAST for the reason.
    exec(connection,
         "INSERT INTO version_snapshots (rowid, id, project_id, env_file_id, reason, payload_ciphertext, "
         "payload_nonce, payload_tag, key_version, created_at) VALUES (" +
             rowid + ", '" + id + "', '" + project + "', " + file + ", " + reason + ", '', '', '', 1, '" +
             created_at + "')");
  }

  // The list as the detail loads it, twice over (the second time from what
  // the first kept), against list_project_snapshots, written and not.
  static void expect_loaded_as_listed(Connection& connection, const std::string& step) {
    for (const char* project : {"p1", "p2"}) {
      // Read through the same connection as the loads, so that inside an open transaction both see
      // its uncommitted rows.
      Result<std::vector<SnapshotSummary>> listed = list_project_snapshots(connection, project);
      ASSERT_TRUE(listed.ok()) << step << ": " << listed.error().diagnostic();
      JsonWriter expected;
      expected.begin_array();
      for (const SnapshotSummary& row : *listed) write_snapshot_summary(expected, row);
      expected.end_array();
      Result<std::string> expected_text = expected.take_text();
      for (int pass = 1; pass <= 2; ++pass) {
        Result<SnapshotSummaryList> loaded = load_snapshot_summaries(connection, project);
        ASSERT_TRUE(loaded.ok()) << step << ": " << loaded.error().diagnostic();
        std::vector<SnapshotSummary> rows;
        // Reading by index runs over the joined blocks one row at a time, which checks the size
        // and the order across block borders apart from the JSON.
        for (std::size_t i = 0; i < loaded->size(); ++i) rows.push_back((*loaded)[i]);
        EXPECT_EQ(rows, *listed) << step << ", " << project << ", load " << pass;
        JsonWriter written;
        loaded->write_json(written);
        Result<std::string> text = written.take_text();
        // Writing the JSON may fail for a row's text. Both ways must then fail alike, and this
        // check comes first so that the text or the error is read only where both have one.
        ASSERT_EQ(text.ok(), expected_text.ok()) << step;
        if (text.ok()) {
          EXPECT_EQ(*text, *expected_text) << step << ", " << project << ", load " << pass;
        } else {
          EXPECT_EQ(text.error().display(), expected_text.error().display()) << step;
        }
      }
    }
  }

  // The rowid of the snapshot row `id`.
  static std::int64_t rowid_of(Connection& connection, const std::string& id) {
    Result<Statement> query = connection.prepare("SELECT rowid FROM version_snapshots WHERE id = ?1");
    EXPECT_TRUE(query.ok());
    // The failure is already recorded; 0 is returned because SQLite's own numbering in these
    // tables starts at 1, so it matches no row.
    if (!query.ok()) return 0;
    query->bind(1, id);
    Result<bool> found = query->step();
    EXPECT_TRUE(found.ok() && *found) << id;
    return found.ok() && *found ? *query->integer(0) : 0;
  }

  // A block of rows of p1 with the ids `ids`, in list order.
  static SnapshotListCache::Block block_of(const std::vector<std::string>& ids) {
    std::vector<SnapshotSummary> rows;
    // These rows exist only in memory. insert() takes the block and the rowids given with it
    // without looking in the database, so a test can hold any list it likes.
    for (const std::string& id : ids) rows.push_back({id, "p1", std::nullopt, "r", "t"});
    return SnapshotSummaryList::make_block(std::move(rows));
  }

  // `count` ids from "row-0".
  static std::vector<std::string> row_ids(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back("row-" + std::to_string(i));
    return ids;
  }

  // Members are destroyed in reverse order, so both connections close before the folder object
  // goes.
  TempDir folder_;
  std::unique_ptr<Connection> db_;
  std::unique_ptr<Connection> other_;
};

TEST_F(SnapshotListCacheTest, LoadedListIsAlwaysTheStoredOne) {
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // The body is a function of its own, so a failed ASSERT in it returns here and the transaction
  // is still ended. Otherwise it would keep the write lock and block the other connection.
  auto inside_transaction = [](Connection& connection, const std::function<void()>& body, bool commit) {
    exec(connection, "BEGIN IMMEDIATE");
    body();
    exec(connection, commit ? "COMMIT" : "ROLLBACK");
  };
  // The steps form one history and rely on their order: "reused" needs the rowid that the rollback
  // just freed, and "by-hand" needs rowid 1, which belongs to "a" as the first row inserted.
  const std::vector<Step> steps = {
      {"rows before the first load",
       [&] {
         add(*db_, "a");
         add(*db_, "b");
         add(*db_, "c", "p2");
       }},
      {"one row more", [&] { add(*db_, "d"); }},
      {"rows one at a time, joined into blocks",
       [&] {
         for (int i = 0; i < 40; ++i) {
           add(*db_, "n" + std::to_string(i));
           // A load after each row gives the cache one new row at a time, which makes it join
           // blocks again and again; one load at the end would read all forty together.
           expect_loaded_as_listed(*db_, "row n" + std::to_string(i));
         }
       }},
      {"a row read inside its transaction, which is then undone",
       [&] {
         inside_transaction(
             *db_,
             [&] {
               // If this row were kept, the list would claim to hold everything up to its rowid.
               // The next step's row takes that same rowid and would then be missed, while the
               // undone one stayed in the list.
               add(*db_, "undone");
               expect_loaded_as_listed(*db_, "inside the undone transaction");
             },
             false);
       }},
      {"a new row in the rowid of the undone one", [&] { add(*db_, "reused"); }},
      {"a row read inside its transaction, which commits",
       [&] {
         inside_transaction(
             *db_,
             [&] {
               add(*db_, "kept-1");
               // With two rows inserted, the lower rowid must remain the mark, or "kept-1" would
               // count as committed while the transaction is still open.
               add(*db_, "kept-2");
               expect_loaded_as_listed(*db_, "inside the committed transaction");
             },
             true);
       }},
      {"a savepoint undone after its row was read",
       [&] {
         inside_transaction(
             *db_,
             [&] {
               exec(*db_, "SAVEPOINT probe");
               add(*db_, "rolled-back-to");
               expect_loaded_as_listed(*db_, "inside the savepoint");
               exec(*db_, "ROLLBACK TO probe");
               expect_loaded_as_listed(*db_, "after the savepoint");
               // Takes the rowid of the row undone just above, so a list that had kept that row
               // would hide this one after the commit.
               add(*db_, "after-savepoint");
             },
             true);
       }},
      {"a clock set back", [&] { add(*db_, "old", "p1", "2020-01-01T00:00:00+00:00"); }},
      {"a time equal to the newest one, later rowid",
       [&] {
         Result<std::vector<SnapshotSummary>> listed = list_project_snapshots(*db_, "p1");
         ASSERT_TRUE(listed.ok());
         // Equal times leave the order to the tie-break, where the cached list and the plain
         // listing must agree.
         add(*db_, "tie", "p1", listed->front().created_at);
       }},
      {"the file deleted, its snapshots kept without it", [&] { exec(*db_, "DELETE FROM env_files"); }},
      {"a row of the other project", [&] { add(*db_, "e", "p2"); }},
      {"a row from another connection", [&] { add(*other_, "theirs"); }},
      {"a row deleted by another connection",
       [&] { exec(*other_, "DELETE FROM version_snapshots WHERE id = 'b'"); }},
      {"a row changed by another connection",
       [&] { exec(*other_, "UPDATE version_snapshots SET reason = 'other' WHERE id = 'a'"); }},
      {"a row changed here", [&] { exec(*db_, "UPDATE version_snapshots SET reason = 'x' WHERE id = 'c'"); }},
      {"the first row deleted, then a row placed in its rowid by hand",
       [&] {
         exec(*db_, "DELETE FROM version_snapshots WHERE id = 'a'");
         // The delete emptied the cache, and this load fills it again. Without it the insert at
         // rowid 1 would meet no held list, and dropping lists for a low rowid would go untested.
         expect_loaded_as_listed(*db_, "after the delete");
         add(*db_, "by-hand", "p1", "", "1");
       }},
      {"a text that is not UTF-8", [&] { add(*db_, "bad", "p1", "", "NULL", "CAST(X'FF' AS TEXT)"); }},
      {"the bad row gone", [&] { exec(*db_, "DELETE FROM version_snapshots WHERE id = 'bad'"); }},
      {"a connection whose first load comes inside a transaction that is undone",
       [&] {
         // A new connection is needed because the other two made their caches in earlier steps,
         // outside a transaction. Here the row is inserted before the cache exists, so no row
         // change tells the cache about it.
         std::unique_ptr<Connection> late = open();
         inside_transaction(
             *late,
             [&] {
               add(*late, "late");
               expect_loaded_as_listed(*late, "first load inside the transaction");
             },
             false);
         expect_loaded_as_listed(*late, "after the rollback");
         add(*db_, "after-late");
       }},
      {"more rows than the cache keeps",
       [&] {
         inside_transaction(
             *db_,
             [&] {
               // One more than kMaxRows, so p1 is past the bound whatever it held before. A single
               // transaction spares a commit for each row.
               for (int i = 0; i < 20'001; ++i) add(*db_, "many-" + std::to_string(i));
             },
             true);
       }},
      {"one row more past the bound", [&] { add(*db_, "past-the-bound"); }},
      {"the project deleted", [&] { exec(*db_, "DELETE FROM projects WHERE id = 'p1'"); }},
  };
  for (const Step& step : steps) {
    step.act();
    // Catches a fatal failure in the step or in the comparisons of the step before. The history
    // stops there, since later steps build on the rows of earlier ones.
    if (HasFatalFailure()) return;
    expect_loaded_as_listed(*db_, step.what);
    // Loading here after each step also leaves lists in the second cache, which the next commit
    // through db_ must make it drop.
    expect_loaded_as_listed(*other_, std::string(step.what) + " (other connection)");
  }
}

std::vector<std::string> ids_in(const SnapshotListCache::Block& block) {
  std::vector<std::string> ids;
  for (const SnapshotSummary& row : block->rows) ids.push_back(row.id);
  return ids;
}

TEST_F(SnapshotListCacheTest, HoldsWhatWasInsertedForItsProjectOnly) {
  SnapshotListCache& cache = SnapshotListCache::of(*db_);
  // Addresses are compared: repeated calls give the same cache for one connection and another
  // cache for the other.
  EXPECT_EQ(&SnapshotListCache::of(*db_), &cache);
  EXPECT_NE(&SnapshotListCache::of(*other_), &cache);
  EXPECT_EQ(cache.look_up("p1"), nullptr);

  // Only the first and the highest rowid are passed, and both are 7 because "b" is first in list
  // order and also the newest.
  cache.insert("p1", block_of({"b", "a"}), 7, 7);
  const SnapshotListCache::List* held = cache.look_up("p1");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->rows, 2u);
  EXPECT_EQ(held->highest_rowid, 7);
  EXPECT_EQ(held->newest_rowid, 7);
  ASSERT_EQ(held->blocks.size(), 1u);
  EXPECT_EQ(ids_in(held->blocks[0]), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cache.look_up("p2"), nullptr);

  // Newer rows go in front, in blocks joined like the digits of a binary
  // counter, their JSON with them.
  cache.insert("p1", block_of({"c"}), 9, 9);
  // Looked up again after each insert, which may move or drop the lists and leave the earlier
  // pointer dangling.
  held = cache.look_up("p1");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->blocks.size(), 2u);
  // The block sizes are 2 and 1 before this. The new block makes 2, 1, 1; the two single rows join
  // to 2, and 2 with 2 joins to 4, leaving one block.
  cache.insert("p1", block_of({"d"}), 12, 12);
  held = cache.look_up("p1");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->rows, 4u);
  EXPECT_EQ(held->highest_rowid, 12);
  EXPECT_EQ(held->newest_rowid, 12);
  ASSERT_EQ(held->blocks.size(), 1u);
  EXPECT_EQ(ids_in(held->blocks[0]), (std::vector<std::string>{"d", "c", "b", "a"}));
  const SnapshotListCache::Block written = block_of({"d", "c", "b", "a"});
  // Asserted first, because two absent texts would compare equal and prove nothing about the
  // joined JSON.
  ASSERT_TRUE(written->json.has_value());
  EXPECT_EQ(held->blocks[0]->json, written->json);

  cache.insert("p2", block_of({"e"}), 13, 13);
  cache.forget("p1");
  EXPECT_EQ(cache.look_up("p1"), nullptr);
  EXPECT_NE(cache.look_up("p2"), nullptr);
}

TEST_F(SnapshotListCacheTest, RowChangesDropEveryListTheyMayTouch) {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool kept;
  };
  // The project case comes last because it removes p2, which the setup of each case inserts a row
  // for. The row without a rowid gets 31, past the held 20 and 30, while 15 lies below both.
  const Case cases[] = {
      {"a new row, past every held one", [&] { add(*db_, "new"); }, true},
      {"a row of another table changed",
       [&] { exec(*db_, "UPDATE projects SET name = 'x' WHERE id = 'p1'"); }, true},
      {"a row placed by hand below a held one", [&] { add(*db_, "by-hand", "p2", "", "15"); }, false},
      {"a row changed", [&] { exec(*db_, "UPDATE version_snapshots SET reason = 'x' WHERE id = 'a'"); },
       false},
      {"a row deleted", [&] { exec(*db_, "DELETE FROM version_snapshots WHERE id = 'c'"); }, false},
      {"a project deleted with its rows", [&] { exec(*db_, "DELETE FROM projects WHERE id = 'p2'"); }, false},
  };
  // Made before any row is written and outside a transaction, so it is told of the row changes in
  // the loop.
  SnapshotListCache& cache = SnapshotListCache::of(*db_);
  for (const Case& c : cases) {
    exec(*db_, "DELETE FROM version_snapshots");
    // Lists kept by the case before go here at the latest: rowid 10 is not past their highest
    // rowids, 20 and 30, so the insert clears them before new ones are put in.
    add(*db_, "a", "p1", "", "10");
    add(*db_, "b", "p1", "", "20");
    add(*db_, "c", "p2", "", "30");
    cache.insert("p1", block_of({"b", "a"}), 20, 20);
    cache.insert("p2", block_of({"c"}), 30, 30);
    c.act();
    if (HasFatalFailure()) return;
    EXPECT_EQ(cache.look_up("p1") != nullptr, c.kept) << c.what;
    // Both lists share one outcome, since a change that may touch any list clears them all, even
    // when the row belongs to only one project.
    EXPECT_EQ(cache.look_up("p2") != nullptr, c.kept) << c.what;
  }
}

TEST_F(SnapshotListCacheTest, AnotherConnectionsCommitDropsEveryList) {
  add(*db_, "a");
  SnapshotListCache& cache = SnapshotListCache::of(*db_);
  Result<std::int64_t> version = db_->data_version();
  ASSERT_TRUE(version.ok());
  // The first call has no earlier number to match, so it answers false and clears. It must come
  // before the insert, or the list would go with it.
  EXPECT_FALSE(cache.follow_version(*version));
  cache.insert("p1", block_of({"a"}), rowid_of(*db_, "a"), rowid_of(*db_, "a"));

  // This connection's own commits leave the number as it was.
  add(*db_, "mine");
  Result<std::int64_t> after_mine = db_->data_version();
  ASSERT_TRUE(after_mine.ok());
  // The list also survives the insert itself, since "mine" takes a rowid past the held one.
  EXPECT_TRUE(cache.follow_version(*after_mine));
  EXPECT_NE(cache.look_up("p1"), nullptr);

  add(*other_, "theirs");
  Result<std::int64_t> after_theirs = db_->data_version();
  ASSERT_TRUE(after_theirs.ok());
  // Answering false also stores the new number, which is why the same number is accepted further
  // down.
  EXPECT_FALSE(cache.follow_version(*after_theirs));
  EXPECT_EQ(cache.look_up("p1"), nullptr);

  // What is kept from then on is held at the new number.
  cache.insert("p1", block_of({"theirs"}), rowid_of(*db_, "theirs"), rowid_of(*db_, "theirs"));
  EXPECT_TRUE(cache.follow_version(*after_theirs));
  EXPECT_NE(cache.look_up("p1"), nullptr);
}

TEST_F(SnapshotListCacheTest, KeepsNothingAnOpenTransactionMayUndo) {
  add(*db_, "before");
  const std::int64_t before = rowid_of(*db_, "before");
  SnapshotListCache& cache = SnapshotListCache::of(*db_);
  EXPECT_TRUE(cache.may_keep(before));

  exec(*db_, "BEGIN IMMEDIATE");
  add(*db_, "inside");
  const std::int64_t inside = rowid_of(*db_, "inside");
  EXPECT_TRUE(cache.may_keep(before));
  EXPECT_FALSE(cache.may_keep(inside));
  // The mark is a lower limit, not a set of rows. With "before" at 1 and "inside" at 2, rowid 1
  // may be kept while 2, 3 and anything above must wait.
  EXPECT_FALSE(cache.may_keep(inside + 1));
  exec(*db_, "COMMIT");
  EXPECT_TRUE(cache.may_keep(inside));

  // A rollback may undo rows a list was read with: every list goes.
  cache.insert("p1", block_of({"inside", "before"}), inside, inside);
  exec(*db_, "BEGIN IMMEDIATE");
  add(*db_, "undone");
  // The insert of "undone" at rowid 3 leaves the list alone, since its highest is 2. It is the
  // rollback that drops it, although both held rows are committed.
  exec(*db_, "ROLLBACK");
  EXPECT_EQ(cache.look_up("p1"), nullptr);

  // A savepoint's rollback is not reported, and the next row takes the rowid
  // of the one it undid: that row too waits for the commit.
  exec(*db_, "BEGIN IMMEDIATE");
  exec(*db_, "SAVEPOINT probe");
  add(*db_, "rolled-back-to");
  const std::int64_t undone = rowid_of(*db_, "rolled-back-to");
  exec(*db_, "ROLLBACK TO probe");
  add(*db_, "after-savepoint");
  // The rowid is 3 both times. The cache's mark was set to 3 by the first insert and stays there
  // through the savepoint's rollback, so it still covers the new row.
  EXPECT_EQ(rowid_of(*db_, "after-savepoint"), undone);
  EXPECT_FALSE(cache.may_keep(undone));
  exec(*db_, "COMMIT");
  EXPECT_TRUE(cache.may_keep(undone));

  // A cache first used inside a transaction was told of none of the rows
  // inserted in it before, so it keeps no row until the transaction ends.
  std::unique_ptr<Connection> late = open();
  // Works only because db_ has committed by now: SQLite lets one connection at a time hold the
  // write lock.
  exec(*late, "BEGIN IMMEDIATE");
  add(*late, "late");
  SnapshotListCache& late_cache = SnapshotListCache::of(*late);
  // Even a row committed long ago is refused, since the cache cannot tell which rowids the open
  // transaction added.
  EXPECT_FALSE(late_cache.may_keep(before));
  exec(*late, "ROLLBACK");
  EXPECT_TRUE(late_cache.may_keep(before));
}

TEST_F(SnapshotListCacheTest, KeepsBoundedLists) {
  SnapshotListCache& cache = SnapshotListCache::of(*db_);
  // The bounds count rows and projects, not rowids, so one number serves for lists that have no
  // stored rows behind them.
  const std::int64_t far = 1'000'000;

  // A list up to the bound is held; one row more and it goes.
  cache.insert("p1", block_of(row_ids(SnapshotListCache::kMaxRows)), far, far);
  const SnapshotListCache::List* held = cache.look_up("p1");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->rows, SnapshotListCache::kMaxRows);
  // 20,000 and 1 pass the bound, so the whole list is dropped, not only its oldest rows: a list
  // must hold every row up to its highest rowid.
  cache.insert("p1", block_of({"one-more"}), far + 1, far + 1);
  EXPECT_EQ(cache.look_up("p1"), nullptr);

  // Lists of more projects than the bound: the least recently used goes.
  for (std::size_t i = 0; i < SnapshotListCache::kMaxProjects; ++i) {
    cache.insert("project-" + std::to_string(i), block_of({"r"}), far, far);
  }
  // This look-up also moves project-0 to the front, giving the order 0, 3, 2, 1. The next insert
  // makes five lists, and the last, project-1, goes.
  EXPECT_NE(cache.look_up("project-0"), nullptr);
  cache.insert("project-new", block_of({"r"}), far, far);
  EXPECT_EQ(cache.look_up("project-1"), nullptr);
  for (const char* project : {"project-0", "project-2", "project-new"}) {
    EXPECT_NE(cache.look_up(project), nullptr) << project;
  }

  // Rows of all lists together: the least recently used lists go first.
  SnapshotListCache& other = SnapshotListCache::of(*other_);
  // 19,999 rows fit alone. Counting starts at the most recently used list, so "small" takes 2 and
  // "big" would bring the total to 20,001, one past the bound.
  other.insert("big", block_of(row_ids(SnapshotListCache::kMaxRows - 1)), far, far);
  other.insert("small", block_of({"a", "b"}), far, far);
  EXPECT_EQ(other.look_up("big"), nullptr);
  EXPECT_NE(other.look_up("small"), nullptr);
}

}  // namespace
}  // namespace keyloft
