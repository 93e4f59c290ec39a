/*
 * Runs setup_application against a TestAppHandle whose data folder lies in a temporary directory,
 * then checks what is left behind: folder modes, the registered state, usage events and the
 * database's schema version. The fixture's directory, paths and handle are shared by the tests.
 * Success and the icon's failure come back as a Status and are checked in this process. Folder and
 * database failures end the process, so they run as death tests that see just an exit code and
 * standard error.
 */
#include "lib/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "shared/app_state.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

// The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits, so
// a mode of 02700 would not pass for 0700. When stat fails, the zeroed struct makes the answer 0.
unsigned permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class SetupApplication : public ::testing::Test {
 public:
  // Two missing levels above the data folder, as on a fresh account.
  std::filesystem::path data_dir() const { return temp_ / "home" / "share" / "com.korli.keyloft-app"; }
  std::filesystem::path db_path() const { return data_dir() / "keyloft.sqlite3"; }

  // Must stay declared before app_, whose initializer calls data_dir() and so reads temp_.
  TempDir temp_;
  TestAppHandle app_{data_dir()};
};

TEST_F(SetupApplication, FirstStartCreatesThePrivateFolderAndRegistersTheState) {
  ASSERT_TRUE(setup_application(false, app_).ok());

  EXPECT_EQ(app_.window_icon_calls(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(db_path()));
  EXPECT_EQ(permission_bits(data_dir()), 0700u);
  // The topmost missing level is checked too: folders made on the way to the data folder have to
  // be as private as the folder itself.
  EXPECT_EQ(permission_bits(temp_ / "home"), 0700u);
  EXPECT_EQ(app_.manage_state_calls(), 1);
  EXPECT_TRUE(app_.tracked_events().empty());

  std::shared_ptr<AppState> state = app_.state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(is_workspace_unlocked(*state).value());
  // The watcher's slot exists after setup but holds null.
  EXPECT_EQ(**state->project_watcher.lock(), nullptr);
  auto db = lock_database(*state);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(**db);
  // A new file has to arrive at the newest schema version. A schema change moves this number and
  // the texts of the "newer schema" case below.
  EXPECT_EQ(read_schema_version(***db).value(), 4);
}

TEST_F(SetupApplication, AnExistingFolderKeepsItsPermissions) {
  std::filesystem::create_directories(data_dir());
  // 0750 differs from the 0700 that a created folder gets, so a mode changed by setup would show.
  std::filesystem::permissions(data_dir(), std::filesystem::perms(0750));
  ASSERT_TRUE(setup_application(false, app_).ok());
  EXPECT_EQ(permission_bits(data_dir()), 0750u);
}

TEST_F(SetupApplication, AnalyticsOnSendsExactlyOneStartEvent) {
  ASSERT_TRUE(setup_application(true, app_).ok());
  auto events = app_.tracked_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app_started");
  EXPECT_EQ(events[0].properties, (nlohmann::json{{"schema_version", "v1"}}));
  EXPECT_TRUE(app_.emitted_events().empty());
}

TEST_F(SetupApplication, AnalyticsClientFailureDoesNotStopStartUp) {
  app_.set_analytics_client_registered(false);
  ASSERT_TRUE(setup_application(true, app_).ok());
  EXPECT_EQ(app_.manage_state_calls(), 1);
}

// Only the icon's failure is returned, for the shell to wrap in its text of a
// failed hook; the hook's own stops end the process with their own texts.
TEST_F(SetupApplication, TheIconsFailureIsReturnedAsTheHooksError) {
  app_.fail_window_icon(AppError::message("icon is not RGBA"));
  // Analytics is on here so that the empty event list below means something: with it off, no event
  // would be expected anyway.
  Status status = setup_application(true, app_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::message("icon is not RGBA"));
  EXPECT_EQ(app_.manage_state_calls(), 0);
  EXPECT_EQ(app_.state(), nullptr);
  EXPECT_TRUE(app_.tracked_events().empty());
}

class SetupApplicationDeathTest : public SetupApplication {
 protected:
  // In this style the child starts the test binary afresh and runs the test again up to the death
  // statement, instead of going on from a fork of this process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SetupApplicationDeathTest, FolderAndDatabaseFailuresStopWithTheirOwnTexts) {
  struct Case {
    const char* name;
    void (*arrange)(SetupApplication&, TestAppHandle&);
    const char* message;
  };
  const Case cases[] = {
      {"resolver",
       [](SetupApplication&, TestAppHandle& app) {
         app.fail_app_data_dir(AppError::message("HOME is not set to an absolute path"));
       },
       "failed to resolve app data dir: Message(\"HOME is not set to an absolute path\")"},
      {"folder",
       [](SetupApplication& t, TestAppHandle&) {
         // With a regular file at the middle level, the data folder below it cannot be created.
         // The expected number 17 is Linux's EEXIST.
         std::filesystem::create_directories(t.temp_ / "home");
         std::ofstream(t.temp_ / "home" / "share") << "a file where a folder belongs";
       },
       "failed to open Keyloft database: Io(\"File exists (os error 17)\")"},
      {"newer schema",
       [](SetupApplication& t, TestAppHandle&) {
         // SQLite creates a missing file but not a missing folder, so the folder comes first.
         // Version 5 is one above the supported 4.
         std::filesystem::create_directories(t.data_dir());
         ASSERT_TRUE(Connection::open(t.db_path().string()).value()->execute("PRAGMA user_version = 5").ok());
       },
       "failed to open Keyloft database: Message(\"database schema version 5 is newer than supported version "
       "4\")"},
      {"not a database",
       [](SetupApplication& t, TestAppHandle&) {
         std::filesystem::create_directories(t.data_dir());
         // The bytes lack SQLite's file header. An empty file would not do, since SQLite takes
         // that for a new database.
         std::ofstream(t.db_path()) << std::string(4096, 'x');
       },
       "failed to open Keyloft database: Database(\"file is not a database\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share temp_. Without this, the file "share" left by the "folder" case would make
    // create_directories fail in the next one.
    std::filesystem::remove_all(temp_ / "home");
    TestAppHandle app(data_dir());
    c.arrange(*this, app);
    // The prefix and the line break pin the whole message, and the absent "setup hook" shows that
    // the text was not wrapped by setup_failure_text.
    EXPECT_EXIT((void)setup_application(true, app), ::testing::ExitedWithCode(101),
                ::testing::AllOf(::testing::HasSubstr(std::string("fatal stop: ") + c.message + "\n"),
                                 ::testing::Not(::testing::HasSubstr("setup hook"))));
  }
}

TEST_F(SetupApplication, IconFailureStopsBeforeTheDataFolder) {
  app_.fail_window_icon(AppError::message("icon is not RGBA"));
  ASSERT_FALSE(setup_application(false, app_).ok());
  EXPECT_FALSE(std::filesystem::exists(temp_ / "home"));
}

}  // namespace
}  // namespace keyloft
