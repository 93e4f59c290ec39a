#include "modules/watcher/project_comparison.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/variables/service/entry_values.h"
#include "modules/workspace/workspace.h"
#include "platform/folder_listing.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

class ProjectComparisonThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    state_ = std::make_shared<AppState>(std::move(opened).value());
    // The handle releases the state, and with it the comparison's thread,
    // before its recorded events go.
    app_.manage_state(state_);
    ASSERT_TRUE(store_workspace_key(*state_, key_.clone()).ok());
    install_project_comparison(*state_, app_);
  }

  std::string import(const fs::path& root) {
    auto database = lock_database(*state_);
    EXPECT_TRUE(database.ok());
    Result<ProjectDetail> imported = import_project_folder(***database, key_, root.string());
    EXPECT_TRUE(imported.ok()) << imported.error().display();
    return imported.ok() ? imported->project.id : std::string();
  }

  std::int64_t count(const std::string& sql, const std::string& project_id) {
    auto database = lock_database(*state_);
    auto query = (**database)->prepare(sql);
    EXPECT_TRUE(query.ok()) << sql;
    query->bind(1, project_id);
    EXPECT_TRUE(query->step().ok());
    return query->integer(0).value();
  }

  TempDir dir_;
  TestAppHandle app_{dir_ / "data"};
  std::shared_ptr<AppState> state_;
  SecretBuffer key_{std::string(32, 'k')};
};

// What the walks of a run did: how many began at each root (a walk opens
// its root once), and a step of the test run as the first walk of a root
// begins, on the run's thread.
struct RunWalks {
  std::mutex mutex;
  std::map<std::string, int> walks;
  std::function<void(const std::string& root)> on_first_walk;

  int of(const std::filesystem::path& root) {
    std::lock_guard lock(mutex);
    return walks[root.string()];
  }
};

class CountingFolderReader final : public FolderReader {
 public:
  explicit CountingFolderReader(std::shared_ptr<RunWalks> walks) : walks_(std::move(walks)) {}
  int open_folder(const std::string& path, UniqueFd& folder) override {
    bool first = false;
    {
      std::lock_guard lock(walks_->mutex);
      first = ++walks_->walks[path] == 1;
    }
    if (first && walks_->on_first_walk) walks_->on_first_walk(path);
    return FolderReader::open_folder(path, folder);
  }

 private:
  std::shared_ptr<RunWalks> walks_;
};

// Runs whose walks are counted, in a workspace of two projects.
class ComparisonRunTest : public ProjectComparisonThreadTest {
 protected:
  void SetUp() override {
    ProjectComparisonThreadTest::SetUp();
    for (const fs::path& root : {one_, two_}) write_file(root / ".env", "A=1\n");
    id_one_ = import(one_);
    id_two_ = import(two_);
    if (auto slot = state_->project_comparison.lock()) {
      **slot = std::make_shared<ProjectComparisonThread>(*state_, app_,
                                                         std::make_unique<CountingFolderReader>(walks_));
    }
  }
  void TearDown() override {
    // Steps left waiting on a lock the run held end once the run is over.
    for (std::future<void>& step : steps_) step.wait();
  }

  // Runs `step` on a thread of its own and answers whether it was done
  // before long: a step that takes the database lock waits for as long as
  // the run holds it. Done before a minute, on any machine, when it is free.
  bool done_soon(std::function<void()> step) {
    steps_.push_back(std::async(std::launch::async, std::move(step)));
    return steps_.back().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  }

  // Edits the value of A in the project's .env as the window does: the file
  // is written and its new hash stored.
  void edit_a(const std::string& project_id, const std::string& value) {
    auto database = lock_database(*state_);
    ASSERT_TRUE(database.ok());
    auto query = (**database)
                     ->prepare(
                         "SELECT e.id FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
                         "WHERE f.project_id = ?1 AND e.key_name = 'A'");
    ASSERT_TRUE(query.ok());
    query->bind(1, project_id);
    ASSERT_TRUE(query->step().value());
    Result<ProjectDetail> edited = update_env_value(
        ***database, key_, UpdateEnvValueRequest{query->text(0).value(), SecretBuffer(value)});
    ASSERT_TRUE(edited.ok()) << edited.error().display();
  }

  // Asks for a run and answers the projects its end says it rescanned.
  nlohmann::json run() {
    const std::size_t before = app_.emitted_events().size();
    std::shared_ptr<ProjectComparison> comparison = **state_->project_comparison.lock();
    EXPECT_TRUE(comparison->request_run().ok());
    EXPECT_TRUE(app_.wait_for_emitted(before + 1, std::chrono::minutes(1)));
    const std::vector<TestAppHandle::EmittedEvent> events = app_.emitted_events();
    if (events.size() <= before) return nullptr;
    EXPECT_EQ(events.back().event, kProjectsComparedEvent);
    return nlohmann::json::parse(events.back().payload_json)["rescanned"];
  }

  std::int64_t rescan_snapshots() {
    return count("SELECT COUNT(*) FROM version_snapshots WHERE reason = 'Project rescan' AND ?1 != ''", "x");
  }

  const fs::path one_ = fs::canonical(dir_.path()) / "one";
  const fs::path two_ = fs::canonical(dir_.path()) / "two";
  std::string id_one_;
  std::string id_two_;
  std::shared_ptr<RunWalks> walks_ = std::make_shared<RunWalks>();
  std::vector<std::future<void>> steps_;
};

// Edits made in the window once the run began, of the project it walks and of
// the one it reaches next, are no change to either: each is compared with its
// files as stored when the run gets to it, or again when they were stored
// while it walked. Nothing is rescanned and no snapshot taken.
TEST_F(ComparisonRunTest, EditsMadeAfterTheRunBeganAreNoChange) {
  bool edited_while_walking = false;
  walks_->on_first_walk = [&](const std::string&) {
    if (edited_while_walking) return;
    edited_while_walking = done_soon([&] {
      edit_a(id_one_, "edited");
      edit_a(id_two_, "edited");
    });
  };
  EXPECT_EQ(run(), nlohmann::json::array());
  EXPECT_TRUE(edited_while_walking);
  EXPECT_EQ(rescan_snapshots(), 0);
  // The project walked when the edits came is walked again, the other once.
  const bool one_first = id_one_ < id_two_;
  EXPECT_EQ(walks_->of(one_), one_first ? 2 : 1);
  EXPECT_EQ(walks_->of(two_), one_first ? 1 : 2);
}

// A project changed on disk is walked once, with the database lock free, and
// that walk is what is stored.
TEST_F(ComparisonRunTest, AChangedProjectIsWalkedOnceWithoutTheLock) {
  write_file(one_ / ".env", "A=1\nB=from-disk\n");
  bool lock_free_while_walking = true;
  walks_->on_first_walk = [&](const std::string&) {
    lock_free_while_walking = lock_free_while_walking && done_soon([&] { (void)lock_database(*state_); });
  };
  EXPECT_EQ(run(), nlohmann::json::array({id_one_}));
  EXPECT_TRUE(lock_free_while_walking);
  EXPECT_EQ(walks_->of(one_), 1);
  EXPECT_EQ(walks_->of(two_), 1);
  EXPECT_EQ(rescan_snapshots(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
                  "WHERE f.project_id = ?1",
                  id_one_),
            2);
  // Nothing differs any more.
  EXPECT_EQ(run(), nlohmann::json::array());
  EXPECT_EQ(rescan_snapshots(), 1);
}

// A lock that comes while a run walks a changed project's large tree ends
// the run: the project is left as stored.
TEST_F(ProjectComparisonThreadTest, ALockWhileARunWalksWritesNothing) {
  const fs::path root = fs::canonical(dir_.path()) / "big";
  write_file(root / ".env", "A=1\n");
  const std::string id = import(root);
  for (int folder = 0; folder < 50; ++folder) {
    for (int file = 0; file < 500; ++file) {
      write_file(root / ("f" + std::to_string(folder)) / (".env." + std::to_string(file)), "B=2\n");
    }
  }
  release_watcher_and_compare_projects(*state_);
  Result<WorkspaceStatus> locked = lock_workspace(*state_, app_.credential_store());
  ASSERT_TRUE(locked.ok()) << locked.error().display();
  EXPECT_FALSE(locked->unlocked);
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_files WHERE project_id = ?1", id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_snapshots WHERE project_id = ?1", id), 1);
  // A run that had started told its end, with nothing rescanned.
  for (const TestAppHandle::EmittedEvent& event : app_.emitted_events()) {
    EXPECT_EQ(event.event, kProjectsComparedEvent);
    EXPECT_EQ(nlohmann::json::parse(event.payload_json)["rescanned"], nlohmann::json::array());
  }
}

}  // namespace
}  // namespace keyloft
