/*
 * Sends the workspace commands by name, with JSON arguments, through the dispatcher and compares
 * whole reply texts, which pins both the JSON shape and the error wording. The fixture opens a
 * database in a temporary directory, puts it into the state of a test application handle and
 * registers the commands in a table of its own. Calls within a test build on one another, because
 * they share that database, the held key and the credential store. The last test looks at the
 * application's own table instead.
 */
#include "modules/workspace/workspace_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "lib/command_table.h"
#include "modules/database/schema.h"
#include "modules/workspace/workspace.h"
#include "platform/app_data_dir.h"
#include "shared/app_state.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_workspace_database(dir_ / "keyloft.sqlite3");
    // Leaves SetUp before value() is taken from a failed result.
    ASSERT_TRUE(connection.ok()) << connection.error().display();
    app_.manage_state(std::make_shared<AppState>(std::move(connection).value()));
    register_workspace_commands(table_);
  }

  // "ok\t{json}" or "err\t{json string}", as the harness prints a reply.
  std::string call(std::string_view name, std::string_view args = "{}") {
    CommandReply reply = dispatch_command(table_, name, CommandPayload::json(args), app_);
    return (reply.ok ? "ok\t" : "err\t") + reply.json;
  }

  // The order of these members matters: app_ is built from the directory's path, and since
  // destruction runs in reverse, the directory outlives the handle that was given the database
  // state.
  TempDir dir_;
  TestAppHandle app_{dir_.path()};
  CommandTable table_;
};

TEST_F(WorkspaceCommandsTest, RepliesThroughTheDispatcher) {
  EXPECT_EQ(call("workspace_status"),
            R"(ok	{"initialized":false,"unlocked":false,"trusted_device":false})");
  // With no credential stored, this must fail without creating a workspace; the next call still
  // finds none and asks for a usable passphrase.
  EXPECT_EQ(call("unlock_with_trusted_device"), "err\t\"workspace is locked\"");
  EXPECT_EQ(call("unlock_workspace", R"({"passphrase":"  "})"),
            "err\t\"passphrase is required to encrypt imported secrets\"");
  EXPECT_EQ(call("unlock_workspace", R"({"passphrase":"pw"})"),
            R"(ok	{"initialized":true,"unlocked":true,"trusted_device":false})");
  EXPECT_EQ(call("lock_workspace"),
            R"(ok	{"initialized":true,"unlocked":false,"trusted_device":false})");

  // The trusted-device credential lives in the host's store.
  ASSERT_TRUE(store_trusted_passphrase(app_.credential_store(), SecretBuffer("pw")).ok());
  // This works because the stored "pw" is the passphrase that created the workspace above.
  EXPECT_EQ(call("unlock_with_trusted_device"),
            R"(ok	{"initialized":true,"unlocked":true,"trusted_device":true})");
  EXPECT_EQ(call("forget_trusted_device"),
            R"(ok	{"initialized":true,"unlocked":true,"trusted_device":false})");
  EXPECT_FALSE(app_.memory_credentials().contains(kAppIdentifier, kTrustedDeviceUser));
}

TEST_F(WorkspaceCommandsTest, PassphraseArgumentIsRequiredAndMustBeText) {
  EXPECT_EQ(
      call("unlock_workspace"),
      "err\t\"invalid args `passphrase` for command `unlock_workspace`: command unlock_workspace missing "
      "required key passphrase\"");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check that leaves the rest of the wording open.
  EXPECT_EQ(call("unlock_workspace", R"({"passphrase":7})")
                .rfind("err\t\"invalid args `passphrase` for command "
                       "`unlock_workspace`: ",
                       0),
            0u);
  // Rejected arguments must not have created or unlocked anything.
  EXPECT_EQ(call("workspace_status"),
            R"(ok	{"initialized":false,"unlocked":false,"trusted_device":false})");
}

// A build without a usage-analytics key (the default) reports nothing; the
// switch is the build's, so no argument changes it.
TEST_F(WorkspaceCommandsTest, AnalyticsIsOffInABuildWithoutAKey) {
  if (std::string_view(KEYLOFT_ANALYTICS_KEY) != "") GTEST_SKIP() << "built with a usage-analytics key";
  EXPECT_EQ(call("analytics_enabled"), "ok\tfalse");
  // An argument the command does not know is ignored, not rejected.
  EXPECT_EQ(call("analytics_enabled", R"({"ignored":1})"), "ok\tfalse");
}

TEST(ApplicationCommands, HoldTheWorkspaceCommands) {
  const CommandTable& commands = application_commands();
  for (const char* name : {"workspace_status", "unlock_workspace", "unlock_with_trusted_device",
                           "lock_workspace", "forget_trusted_device", "analytics_enabled"}) {
    EXPECT_NE(commands.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace keyloft
