#include "modules/watcher/project_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/workspace/workspace.h"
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
