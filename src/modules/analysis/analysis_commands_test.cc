/*
 * Sends the analysis commands by name through dispatch_command and compares the exact reply text,
 * over a real database in a temporary folder. SetUp opens the database, registers the state with
 * the handle and fills the command table; the workspace stays locked until a test calls unlock.
 * The tables hold no projects or snapshots, so the replies show argument checks, the lock and the
 * handling of unknown ids.
 */
#include "modules/analysis/analysis_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "modules/database/schema.h"
#include "shared/app_state.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

class AnalysisCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_workspace_database(dir_ / "keyloft.sqlite3");
    ASSERT_TRUE(connection.ok()) << connection.error().display();
    state_ = std::make_shared<AppState>(std::move(connection).value());
    app_.manage_state(state_);
    register_analysis_commands(table_);
  }

  // Puts a 32-byte key straight into the state's slot, with no password involved. That is enough
  // here, as no stored value is decrypted.
  void unlock() {
    auto slot = lock_workspace_key(*state_);
    ASSERT_TRUE(slot.ok());
    **slot = SecretBuffer(std::string(32, '\x07'));
  }

  // "ok\t{json}" or "err\t{json string}", as the harness prints a reply.
  std::string call(std::string_view name, std::string_view args) {
    CommandReply reply = dispatch_command(table_, name, CommandPayload::json(args), app_);
    return (reply.ok ? "ok\t" : "err\t") + reply.json;
  }

  TempDir dir_;
  TestAppHandle app_{dir_.path()};
  std::shared_ptr<AppState> state_;
  CommandTable table_;
};

TEST_F(AnalysisCommandsTest, ComparisonsReadTheirIdsThenNeedTheKey) {
  for (const char* command : {"compare_env_files", "compare_snapshots"}) {
    const std::string key = std::string(command) == "compare_env_files" ? "envFileIds" : "snapshotIds";
    SCOPED_TRACE(command);
    // A bad argument is answered as such even while locked.
    EXPECT_EQ(call(command, "{}"), "err\t\"invalid args `" + key + "` for command `" + command +
                                       "`: command " + command + " missing required key " + key + "\"");
    EXPECT_EQ(call(command, "{\"" + key + "\":[\"a\",1]}"),
              "err\t\"invalid args `" + key + "` for command `" + command +
                  "`: invalid type: integer `1`, expected a string\"");
    // An empty list is a valid argument, so the call gets as far as the key and is refused there.
    EXPECT_EQ(call(command, "{\"" + key + "\":[]}"), "err\t\"workspace is locked\"");
  }
  unlock();
  // An unknown env file is dropped from the columns, while an unknown snapshot fails the whole
  // call, as the last check shows.
  EXPECT_EQ(call("compare_env_files", R"({"envFileIds":["unknown"]})"), "ok\t{\"env_files\":[],\"rows\":[]}");
  EXPECT_EQ(call("compare_snapshots", R"({"snapshotIds":[]})"), "ok\t{\"env_files\":[],\"rows\":[]}");
  EXPECT_EQ(call("compare_snapshots", R"({"snapshotIds":["unknown"]})"),
            "err\t\"database error: Query returned no rows\"");
}

// unlock is not called here, so the first reply shows that the search works while the workspace is
// locked.
TEST_F(AnalysisCommandsTest, SearchNeedsNoKey) {
  EXPECT_EQ(call("search_env_keys", R"({"query":"api"})"), "ok\t[]");
  EXPECT_EQ(
      call("search_env_keys", R"({"query":7})"),
      "err\t\"invalid args `query` for command `search_env_keys`: invalid type: integer `7`, expected a "
      "string\"");
}

}  // namespace
}  // namespace keyloft
