#include "modules/variables/service/new_env_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/workspace_fixture.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

TEST(ParseValueMode, TrimsThenComparesExactly) {
  struct Case {
    std::string mode;
    std::string fill;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"placeholder", "CHANGE_ME", true},
      {" placeholder\t", "CHANGE_ME", true},
      {"empty", "", true},
      {"", "", true},
      {"  ", "", true},
      {"Empty", "", false},
      {"PLACEHOLDER", "", false},
      {"none", "", false},
      {"place holder", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Result<std::string> fill = parse_value_mode(c.mode);
    ASSERT_EQ(fill.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*fill, c.fill);
    } else {
      EXPECT_EQ(fill.error().display(), kInvalidValueMode);
    }
  }
}

TEST(RenderEnvLines, OneLinePerRowAndNothingElse) {
  EXPECT_EQ(render_env_lines({}, "CHANGE_ME").value(), "");
  EXPECT_EQ(render_env_lines({{"A", 1}, {"B", 3}}, "CHANGE_ME").value(), "A=CHANGE_ME\nB=CHANGE_ME\n");
  EXPECT_EQ(render_env_lines({{"A", 1}, {"B", 3}}, "").value(), "A=\nB=\n");
}

// A stored project to create files in, with a key that derives nothing.
class NewEnvFilesTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    write_file(root_ / ".env", "# top\nB=2\nA=1\nC=3\n");
    const ProjectDetail imported = import_root();
    ASSERT_EQ(imported.env_files.size(), 1u);
    project_id_ = imported.project.id;
    source_id_ = imported.env_files.at(0).id;
  }

  void execute(const std::string& sql) { ASSERT_TRUE(db_->execute(sql).ok()) << sql; }

  Result<ProjectDetail> copy_to(const std::string& target) {
    return create_env_file_from_existing(*db_, key_, {source_id_, target});
  }

  std::string project_id_;
  std::string source_id_;
};

TEST_F(NewEnvFilesTest, KeyLinesComeByLineNumberThenKeyName) {
  // Equal stored numbers happen once entries were generated without a write.
  execute("UPDATE env_entries SET line_number = 2 WHERE key_name = 'C'");
  auto rows = key_lines_of_file(*db_, source_id_);
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  EXPECT_EQ(*rows, (std::vector<KeyLineRow>{{"B", 2}, {"C", 2}, {"A", 3}}));
  EXPECT_EQ(key_lines_of_file(*db_, "no-such-file").value(), std::vector<KeyLineRow>{});
}

// A folder of the project that is a link to the outside leads no new file
// and no new folder out of the project, whether the link is the file's
// folder or one of the folders above missing ones.
TEST_F(NewEnvFilesTest, ALinkedFolderCannotLeadANewFileOutside) {
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root_ / "linked");
  const std::int64_t snapshots = count("SELECT COUNT(*) FROM version_snapshots");
  for (const std::string target : {"linked/.env", "linked/deeper/still/.env"}) {
    SCOPED_TRACE(target);
    Result<ProjectDetail> made = copy_to(target);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().display(), "target env file path must stay inside the project");
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_snapshots"), snapshots);
  EXPECT_FALSE(db_->in_transaction());

  // A link that stays inside the project is only a folder of it.
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "alias");
  Result<ProjectDetail> made = copy_to("alias/sub/.env");
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(read_file(root_ / "real/sub/.env"), "# top\nB=2\nA=1\nC=3\n");
}

TEST_F(NewEnvFilesTest, ANameEndingInADotComponentIsTheFileBeforeIt) {
  Result<ProjectDetail> made = copy_to("config/.env.dot/.");
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_TRUE(fs::is_regular_file(root_ / "config/.env.dot"));
  EXPECT_EQ(made->snapshots.at(0).reason, "Created config/.env.dot/. from .env");
  Result<ProjectDetail> again = copy_to("config/.env.dot/.");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "config/.env.dot/. already exists; choose a new env file path");
}

TEST_F(NewEnvFilesTest, ADanglingLinkAtTheTargetCountsAsExisting) {
  fs::create_symlink(work_ / "nowhere", root_ / ".env.local");
  Result<ProjectDetail> made = copy_to(".env.local");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().display(), ".env.local already exists; choose a new env file path");
  EXPECT_FALSE(fs::exists(work_ / "nowhere"));
  EXPECT_FALSE(db_->in_transaction());
}

// The snapshot is the last step of the rescan: its failure must take the new
// file, the folders made for it and every row of the rescan with it.
TEST_F(NewEnvFilesTest, AFailureAfterTheFileWasCreatedRemovesItAndRollsBack) {
  const std::int64_t files = count("SELECT COUNT(*) FROM env_files");
  const std::int64_t events = count("SELECT COUNT(*) FROM scan_events");
  execute(
      "CREATE TRIGGER refuse_snapshots BEFORE INSERT ON version_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'snapshots refused'); END");
  fs::create_directories(root_ / "kept");
  Result<ProjectDetail> made = copy_to("kept/new/deeper/.env.copy");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().display(), "database error: snapshots refused");
  // The folders made for the file go with it; the one that was there stays.
  EXPECT_FALSE(fs::exists(root_ / "kept/new"));
  EXPECT_TRUE(fs::is_empty(root_ / "kept"));
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_files"), files);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_events"), events);
}

}  // namespace
}  // namespace keyloft
