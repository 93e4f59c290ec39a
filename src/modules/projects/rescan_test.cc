#include "modules/projects/rescan.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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
#include "modules/projects/scanner.h"
#include "modules/variables/service/entry_values.h"
#include "shared/json/json_record_writer.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/workspace_fixture.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class RescanTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    write_file(root_ / ".env", "A=1\n");
    write_file(root_ / ".env.local", "B=2\n");
    write_file(root_ / "web/.env", "C=3\n");
    project_id_ = import_root().project.id;
    ASSERT_FALSE(HasFailure());
  }

  // Counts with ?1 bound to the project.
  std::int64_t count(const std::string& sql) { return WorkspaceTest::count(sql, project_id_); }
  // Every stored row of the tables a scan writes, as text.
  std::string stored_rows() {
    return table_rows({"projects", "env_files", "env_entries", "parse_issues", "health_findings",
                       "git_findings", "scan_events", "version_snapshots"});
  }
  std::vector<std::string> snapshot_reasons() {
    auto snapshots = list_project_snapshots(*db_, project_id_);
    EXPECT_TRUE(snapshots.ok());
    std::vector<std::string> reasons;
    if (snapshots.ok()) {
      for (const auto& snapshot : *snapshots) reasons.push_back(snapshot.reason);
    }
    return reasons;
  }

  std::string project_id_;
};

TEST_F(RescanTest, NothingChangedListsEveryFileUnchangedAndStillSnapshots) {
  auto summary = rescan_project(*db_, key_, project_id_);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(*summary, (RescanSummary{{}, {}, {}, {".env", ".env.local", "web/.env"}}));
  JsonWriter out;
  write_json_as(out, *summary);
  EXPECT_EQ(
      out.take_text().value(),
      R"({"added":[],"modified":[],"removed":[],"unchanged":[".env",".env.local","web/.env"],"kept":[]})");
  EXPECT_EQ(snapshot_reasons(), (std::vector<std::string>{"Project rescan", "Initial import"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_events WHERE project_id = ?1"), 2);
}

TEST_F(RescanTest, ClassifiesAgainstTheRowsStoredBeforeTheRescan) {
  write_file(root_ / ".env", "A=1\r\n");  // same text apart from the line ending: other bytes
  fs::remove(root_ / ".env.local");
  write_file(root_ / ".env.test", "D=4\n");
  write_file(root_ / "a/.env", "E=5\n");
  // A file whose hash is not known (as after a bundle import) counts as modified.
  ASSERT_TRUE(db_->execute("UPDATE env_files SET file_hash = '' WHERE relative_path = 'web/.env'").ok());

  auto summary = rescan_project(*db_, key_, project_id_);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(summary->added, (Paths{".env.test", "a/.env"}));
  EXPECT_EQ(summary->modified, (Paths{".env", "web/.env"}));
  EXPECT_EQ(summary->removed, (Paths{".env.local"}));
  EXPECT_TRUE(summary->unchanged.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_files WHERE project_id = ?1"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
                  "WHERE f.project_id = ?1 AND e.key_name = 'B'"),
            0);

  // A folder that holds no env files any more: everything removed.
  for (const char* path : {".env", ".env.test", "a/.env", "web/.env"}) fs::remove(root_ / path);
  auto emptied = rescan_project(*db_, key_, project_id_);
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(*emptied, (RescanSummary{{}, {}, {".env", ".env.test", "a/.env", "web/.env"}, {}}));
}

// While it lives, the calling thread is bound by file permissions as any
// user is: the superuser's capabilities that pass them by are taken from its
// effective set, and given back at the end. A user without them loses
// nothing.
class PermissionsBindThisThread {
 public:
  PermissionsBindThisThread() {
    saved_ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!saved_ok_) return;
    __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      bound[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    dropped_ = ::syscall(SYS_capset, &header_, bound) == 0;
  }
  ~PermissionsBindThisThread() {
    if (saved_ok_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  PermissionsBindThisThread(const PermissionsBindThisThread&) = delete;
  PermissionsBindThisThread& operator=(const PermissionsBindThisThread&) = delete;

  bool bound() const { return saved_ok_ && dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool saved_ok_ = false;
  bool dropped_ = false;
};

// The comparison that the watcher and the comparison of every project tell a
// difference by is the rescan's own classification: the same answer, case by
// case, each from the folder as the previous rescan left it stored. A file
// whose hash is not known (a bundle brought it) is no change while no file
// stands at its path, and stays stored with its entries; the storing keeps
// it beside a file with other entries placed there, which only the rescan's
// answer tells.
TEST_F(RescanTest, TheComparisonWithTheFolderIsTheRescansClassification) {
  auto forget_hash = [&](const char* path) {
    Result<Statement> update = db_->prepare("UPDATE env_files SET file_hash = '' WHERE relative_path = ?1");
    ASSERT_TRUE(update.ok());
    update->bind(1, path);
    ASSERT_TRUE(update->run().ok());
  };
  const std::string test_entries =
      "SELECT COUNT(*) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
      "WHERE f.project_id = ?1 AND f.relative_path = '.env.test'";
  struct Case {
    const char* what;
    std::function<void()> change;
    RescanSummary summary;
    bool differs;
    std::int64_t test_entries_after;
    std::vector<KeptEnvFile> kept = {};
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, {{}, {}, {}, {".env", ".env.local", "web/.env"}}, false, 0},
      {"changed",
       [&] { write_file(root_ / ".env", "A=2\n"); },
       {{}, {".env"}, {}, {".env.local", "web/.env"}},
       true,
       0},
      {"gone",
       [&] { fs::remove(root_ / ".env.local"); },
       {{}, {}, {".env.local"}, {".env", "web/.env"}},
       true,
       0},
      {"new",
       [&] { write_file(root_ / ".env.test", "D=4\nE=5\n"); },
       {{".env.test"}, {}, {}, {".env", "web/.env"}},
       true,
       2},
      {"unknown hash with a file",
       [&] { forget_hash("web/.env"); },
       {{}, {"web/.env"}, {}, {".env", ".env.test"}},
       true,
       2},
      {"unknown hash with none",
       [&] {
         forget_hash(".env.test");
         fs::remove(root_ / ".env.test");
       },
       {{}, {}, {}, {".env", "web/.env"}},
       false,
       2},
      {"unknown hash, the file placed later",
       [&] { write_file(root_ / ".env.test", "F=6\n"); },
       {{}, {".env.test"}, {}, {".env", "web/.env"}},
       true,
       1,
       {{".env.test", ".env.test.bundle"}}},
  };
  for (const Case& c : cases) {
    c.change();
    Result<StoredProjectFiles> stored = load_stored_project(*db_, project_id_);
    ASSERT_TRUE(stored.ok()) << c.what;
    EXPECT_EQ(stored->root_path, root_.string());
    Result<RescanSummary> compared = compare_project_folder(root_, stored->files);
    ASSERT_TRUE(compared.ok()) << c.what << ": " << compared.error().display();
    EXPECT_EQ(*compared, c.summary) << c.what;
    EXPECT_EQ(compared->differs(), c.differs) << c.what;
    Result<RescanSummary> rescanned = rescan_project(*db_, key_, project_id_);
    ASSERT_TRUE(rescanned.ok()) << c.what;
    RescanSummary stored_summary = c.summary;
    stored_summary.kept = c.kept;
    EXPECT_EQ(*rescanned, stored_summary) << c.what;
    EXPECT_EQ(count(test_entries), c.test_entries_after) << c.what;
  }
  const std::atomic<bool> stop{true};
  EXPECT_EQ(compare_project_folder(root_, {}, &stop).error().display(), kScanStoppedText);
}

// A leftover of a killed write that cannot be removed fails no rescan; the
// others are removed all the same. Its folder allows no change, so the
// removal itself fails.
TEST_F(RescanTest, ALeftoverThatCannotBeRemovedFailsNoRescan) {
  using namespace std::chrono_literals;
  const std::string leftover = ".keyloft-write-00000000000000a1.tmp";
  write_file_aged(root_ / leftover, "A=plain\n", 2min);
  write_file_aged(root_ / "web" / leftover, "C=plain\n", 2min);
  ASSERT_EQ(::chmod((root_ / "web").c_str(), 0555), 0);
  Result<RescanSummary> summary = AppError::message("not run");
  {
    const PermissionsBindThisThread unprivileged;
    ASSERT_TRUE(unprivileged.bound());
    summary = rescan_project(*db_, key_, project_id_);
  }
  ASSERT_EQ(::chmod((root_ / "web").c_str(), 0755), 0);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(summary->unchanged, (Paths{".env", ".env.local", "web/.env"}));
  EXPECT_TRUE(fs::exists(root_ / "web" / leftover));
  EXPECT_FALSE(fs::exists(root_ / leftover));
  EXPECT_EQ(snapshot_reasons(), (std::vector<std::string>{"Project rescan", "Initial import"}));
}

// A file a bundle brought (never read from disk: no hash, not on disk) to a
// folder checked out without it keeps its entries and their values through
// every rescan, beside the files the folder does hold; a file placed at its
// path later is what the next rescan stores there (the stored one kept
// beside it, which the storing's own tests look at).
TEST_F(RescanTest, AFileNeverReadFromDiskStaysUntilAFileStandsAtItsPath) {
  ASSERT_TRUE(
      db_->execute(
             "UPDATE env_files SET file_hash = '', exists_on_disk = 0 WHERE relative_path = '.env.local'")
          .ok());
  fs::remove(root_ / ".env.local");
  write_file(root_ / ".env.example", "B=\n");
  const std::string entry_of_b =
      "SELECT e.id FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
      "WHERE f.project_id = ?1 AND f.relative_path = '.env.local' AND e.key_name = 'B'";
  auto entry_id = [&] {
    Result<Statement> query = db_->prepare(entry_of_b);
    EXPECT_TRUE(query.ok());
    query->bind(1, project_id_);
    return query->step().value() ? query->text(0).value() : std::string("none");
  };
  const std::string kept = entry_id();

  auto summary = rescan_project(*db_, key_, project_id_);
  ASSERT_TRUE(summary.ok()) << summary.error().display();
  EXPECT_EQ(*summary, (RescanSummary{{".env.example"}, {}, {}, {".env", "web/.env"}}));
  ASSERT_TRUE(rescan_project(*db_, key_, project_id_).ok());
  EXPECT_EQ(entry_id(), kept);
  auto value = reveal_env_value(*db_, key_, kept);
  ASSERT_TRUE(value.ok()) << value.error().display();
  EXPECT_EQ(value->view(), "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_files WHERE project_id = ?1"), 4);

  write_file(root_ / ".env.local", "B=from-disk\n");
  summary = rescan_project(*db_, key_, project_id_);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->modified, (Paths{".env.local"}));
  EXPECT_EQ(reveal_env_value(*db_, key_, entry_id())->view(), "from-disk");
}

// A rescan from a walk made without the lock stores it when nothing was
// stored for the project since the walk began, and writes nothing when
// something was: the walk may predate an edit.
TEST_F(RescanTest, ARescanFromAWalkStoresItOnlyOverTheFilesItWasWalkedAgainst) {
  Result<StoredProjectFiles> walked = load_stored_project(*db_, project_id_);
  ASSERT_TRUE(walked.ok());
  write_file(root_ / ".env", "A=walked\n");
  Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(root_);
  ASSERT_TRUE(scan.ok());

  // Stored meanwhile: the stored hash of .env is no longer the walked one.
  ASSERT_TRUE(db_->execute("UPDATE env_files SET file_hash = 'edited' WHERE relative_path = '.env'").ok());
  const std::string before = stored_rows();
  Result<std::optional<RescanSummary>> stale = rescan_from_walk(*db_, key_, *walked, *scan);
  ASSERT_TRUE(stale.ok()) << stale.error().display();
  EXPECT_FALSE(stale->has_value());
  EXPECT_EQ(stored_rows(), before);
  EXPECT_FALSE(db_->in_transaction());

  // An edit undone by another before the walk ends leaves the hash as it was.
  walked = load_stored_project(*db_, project_id_);
  ASSERT_TRUE(walked.ok());
  ASSERT_TRUE(
      db_->execute("UPDATE env_files SET updated_at = 'undone later' WHERE relative_path = '.env'").ok());
  const std::string undone = stored_rows();
  Result<std::optional<RescanSummary>> after_undo = rescan_from_walk(*db_, key_, *walked, *scan);
  ASSERT_TRUE(after_undo.ok()) << after_undo.error().display();
  EXPECT_FALSE(after_undo->has_value());
  EXPECT_EQ(stored_rows(), undone);

  walked = load_stored_project(*db_, project_id_);
  ASSERT_TRUE(walked.ok());
  Result<std::optional<RescanSummary>> stored = rescan_from_walk(*db_, key_, *walked, *scan);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(**stored, (RescanSummary{{}, {".env"}, {}, {".env.local", "web/.env"}}));
  EXPECT_EQ(snapshot_reasons(), (std::vector<std::string>{"Project rescan", "Initial import"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
                  "WHERE f.project_id = ?1 AND f.file_hash = 'edited'"),
            0);

  ASSERT_TRUE(delete_project(*db_, project_id_).ok());
  EXPECT_EQ(rescan_from_walk(*db_, key_, *walked, *scan).error().display(), "not found: project");
}

TEST_F(RescanTest, VanishedRootFailsAndChangesNothing) {
  fs::rename(root_, dir_ / "moved");
  auto summary = rescan_project(*db_, key_, project_id_);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().display(), "project path is not a folder");
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_files WHERE project_id = ?1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_events WHERE project_id = ?1"), 1);
  EXPECT_EQ(snapshot_reasons(), (std::vector<std::string>{"Initial import"}));
}

TEST_F(RescanTest, AFailurePartWayThroughStoringLeavesTheProjectAsItWas) {
  write_file(root_ / ".env", "A=changed\n");
  fs::remove(root_ / ".env.local");
  write_file(root_ / "z/.env", "BOOM=1\n");
  const std::string before = stored_rows();
  for (const char* table_and_condition : {"env_entries WHEN NEW.key_name = 'BOOM'", "version_snapshots"}) {
    SCOPED_TRACE(table_and_condition);
    ASSERT_TRUE(db_->execute(std::string("CREATE TEMP TRIGGER injected BEFORE INSERT ON ") +
                             table_and_condition + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .ok());
    auto summary = rescan_project(*db_, key_, project_id_);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().display(), "database error: injected failure");
    EXPECT_FALSE(db_->in_transaction());
    EXPECT_EQ(stored_rows(), before);
    ASSERT_TRUE(db_->execute("DROP TRIGGER injected").ok());
  }
}

// One connection rescans over and over while another edits a value, as two
// processes on one workspace would: every edit must read back as written,
// since a rescan that read the folder before the edit may not store that
// older reading after it.
TEST_F(RescanTest, ARescanOnAnotherConnectionNeverUndoesAnEdit) {
  std::string entry_id;
  {
    auto entry = db_->prepare(
        "SELECT e.id FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
        "WHERE f.relative_path = '.env' AND e.key_name = 'A'");
    ASSERT_TRUE(entry.ok() && entry->step().value());
    entry_id = entry->text(0).value();
  }
  constexpr int kRounds = 150;

  auto other = open_workspace_database(dir_ / "keyloft.sqlite3");
  ASSERT_TRUE(other.ok()) << other.error().display();
  std::atomic<bool> editing{true};
  std::string rescan_failure;
  std::thread rescans([&] {
    while (editing) {
      auto summary = rescan_project(**other, key_, project_id_);
      if (!summary.ok()) {
        rescan_failure = summary.error().display();
        return;
      }
    }
  });
  int stale = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string value = "v" + std::to_string(round);
    auto updated = update_env_value(*db_, key_, UpdateEnvValueRequest{entry_id, SecretBuffer(value)});
    EXPECT_TRUE(updated.ok()) << updated.error().display();
    auto read_back = reveal_env_value(*db_, key_, entry_id);
    ASSERT_TRUE(read_back.ok()) << read_back.error().display();
    if (read_back->view() != value) ++stale;
  }
  editing = false;
  rescans.join();
  EXPECT_EQ(rescan_failure, "");
  EXPECT_EQ(stale, 0);
}

TEST_F(RescanTest, UnknownProjectIsNotFound) {
  EXPECT_EQ(rescan_project(*db_, key_, "nobody").error().display(), "not found: project");
  EXPECT_EQ(delete_project(*db_, "nobody").error().display(), "not found: project");
}

TEST_F(RescanTest, DeleteRemovesEveryDependentRowAndOnlyThoseOfTheProject) {
  write_file(dir_ / "other/.env", "X=\n");
  auto other = import_project_folder(*db_, key_, (fs::canonical(dir_.path()) / "other").string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(db_->execute("INSERT INTO parse_issues SELECT 'i', id, 'blank', 9, 'Blank line' FROM env_files "
                           "WHERE relative_path = 'web/.env'")
                  .ok());
  const std::string by_file = " WHERE env_file_id IN (SELECT id FROM env_files WHERE project_id = ?1)";
  EXPECT_GT(count("SELECT COUNT(*) FROM env_entries" + by_file), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM parse_issues" + by_file), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM git_findings WHERE project_id = ?1"), 0);
  const std::int64_t all_entries_before = count("SELECT COUNT(*) FROM env_entries WHERE ?1 IS NOT NULL");

  ASSERT_TRUE(delete_project(*db_, project_id_).ok());
  for (const char* table : {"projects WHERE id = ?1", "env_files WHERE project_id = ?1",
                            "version_snapshots WHERE project_id = ?1", "scan_events WHERE project_id = ?1",
                            "health_findings WHERE project_id = ?1", "git_findings WHERE project_id = ?1"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM parse_issues WHERE ?1 IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries WHERE ?1 IS NOT NULL"), all_entries_before - 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE ?1 IS NOT NULL"), 1);
  EXPECT_EQ(delete_project(*db_, project_id_).error().display(), "not found: project");

  // The folder imported again is a new project.
  auto again = import_project_folder(*db_, key_, root_.string());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->project.id, project_id_);
}

}  // namespace
}  // namespace keyloft
