/*
 * Checks the built context against config/app.json and against values written out here. The
 * fixture builds a new context for each test, with an empty asset set and default update settings,
 * so nothing here depends on embedded interface files or a configured feed. The first test
 * compares fields with the file, and the others pin the updater members, the icon's pixels, the
 * window's grants and the known plugins. A deliberate change to the permissions or the icon has to
 * be made here too.
 */
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/test_files.h"

namespace keyloft {
namespace {

// The context is built from the configuration compiled in from config/, so
// these tests hold the program's actual values.
class AppContextTest : public ::testing::Test {
 protected:
  // Built as a member initializer, so a configuration that fails to parse throws while the fixture
  // is constructed, before the test body runs.
  AppContext context_ = build_app_context(AssetSet(), {});
};

// What the program carries is what config/app.json says, read here from the
// source tree: a member the embedding or the reader dropped or misread shows.
TEST_F(AppContextTest, CarriesWhatTheConfigurationFileSays) {
  // The path is joined by literal concatenation, so KEYLOFT_SOURCE_DIR has to be defined as a
  // string literal.
  const nlohmann::json file = nlohmann::json::parse(read_file(KEYLOFT_SOURCE_DIR "/config/app.json"));
  EXPECT_EQ(context_.config.product_name, file.at("productName"));
  EXPECT_EQ(context_.config.version, file.at("version"));
  EXPECT_EQ(context_.config.identifier, file.at("identifier"));
  // Only presence is compared here, so a policy with altered text would still pass.
  EXPECT_EQ(context_.config.content_security_policy.has_value(),
            !file.at("security").at("contentSecurityPolicy").is_null());

  // The loop goes from the file to the context and would not notice an extra window in the
  // context; the equal counts cover that.
  ASSERT_EQ(context_.config.windows.size(), file.at("windows").size());
  for (const nlohmann::json& window : file.at("windows")) {
    const WindowConfig* carried = context_.config.window(window.at("label").get<std::string>());
    // Has to be an ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(carried, nullptr) << window.at("label");
    // Stricter than the reader: at() throws on a missing key, so the file must write null for an
    // unset "x" or "minWidth", although the reader would take a missing key as none.
    const auto optional_number = [&](const char* key) {
      return window.at(key).is_null() ? std::nullopt : std::optional<double>(window.at(key).get<double>());
    };
    EXPECT_EQ(carried->create, window.at("create"));
    EXPECT_EQ(carried->url, window.at("url"));
    EXPECT_EQ(carried->title, window.at("title"));
    // JSON numbers compare by value across integer and floating types, so 800 in the file equals a
    // carried 800.0.
    EXPECT_EQ(carried->width, window.at("width"));
    EXPECT_EQ(carried->height, window.at("height"));
    EXPECT_EQ(carried->x, optional_number("x"));
    EXPECT_EQ(carried->min_width, optional_number("minWidth"));
    EXPECT_EQ(carried->resizable, window.at("resizable"));
    EXPECT_EQ(carried->decorations, window.at("decorations"));
    EXPECT_EQ(carried->visible, window.at("visible"));
    EXPECT_EQ(carried->drag_drop_enabled, window.at("dragDropEnabled"));
    EXPECT_EQ(carried->center, window.at("center"));
    EXPECT_EQ(carried->incognito, window.at("incognito"));
    EXPECT_EQ(carried->user_agent.has_value(), !window.at("userAgent").is_null());
  }

  const nlohmann::json& package = file.at("package");
  EXPECT_EQ(context_.package.name, package.at("productName"));
  EXPECT_EQ(context_.package.package_name, package.at("name"));
  // Compares the parsed version turned back into text, which covers both the parsing and the
  // formatting.
  EXPECT_EQ(context_.package.version.text(), package.at("version"));
}

TEST_F(AppContextTest, UpdaterSettingsKeepTheirTwoMembersInOrder) {
  const nlohmann::ordered_json& updater = context_.config.plugins.at("updater");
  // A size of two shows that filling in the feed added no member, and it guards the step to the
  // second member below.
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  EXPECT_EQ(std::next(updater.begin()).key(), "pubkey");
  EXPECT_TRUE(updater.at("endpoints").is_array());
}

TEST_F(AppContextTest, DefaultIconIs32By32Rgba) {
  const WindowIcon& icon = context_.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. The ASSERT keeps the indexing below within the data.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The rounded tile leaves the corners clear and fills the middle.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its alpha is byte 528 * 4 + 3 = 2115. Index 3
  // above is likewise the alpha of the top left pixel.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// The window's grants as the permission table resolves them.
TEST_F(AppContextTest, GrantsThePluginCommandsOfTheWindowMainOnly) {
  const PermissionTable& table = context_.permissions;
  const PluginCallOrigin main{"main", true};
  for (const char* granted :
       {"event:listen", "event:unlisten", "dialog:open", "dialog:message", "app:version", "updater:check",
        "updater:download_and_install", "process:restart", "opener:open_url", "analytics:track_event",
        "window:title"}) {
    EXPECT_TRUE(table.check(granted, main).ok()) << granted;
  }
  // The last name ends in a space, which shows that names are matched without trimming. The
  // message repeats the name as given, space included.
  for (const char* refused : {"process:exit", "opener:open_path", "analytics:no_such", "workspace_status",
                              "window:set_title", "event:listen "}) {
    Status status = table.check(refused, main);
    ASSERT_FALSE(status.ok()) << refused;
    EXPECT_EQ(status.error().display(), std::string("Command ") + refused + " not allowed by ACL");
  }
  // The same command is refused once the window label differs, and below once the origin's flag is
  // false, so a grant needs both to fit.
  EXPECT_FALSE(table.check("event:listen", {"settings", true}).ok());
  EXPECT_FALSE(table.check("event:listen", {"main", false}).ok()) << "remote content has no grants";
  // An exact total, so granting or withdrawing one command fails here even if the lists above do
  // not name it.
  EXPECT_EQ(table.granted_commands().size(), 103u);
}

TEST_F(AppContextTest, KnowsEveryPluginByItsShortName) {
  for (const char* plugin :
       {"window", "event", "app", "path", "dialog", "opener", "process", "updater", "analytics"}) {
    EXPECT_TRUE(context_.permissions.knows_plugin(plugin)) << plugin;
  }
  // The prefixed form is not accepted as a short name, though "window" is.
  EXPECT_FALSE(context_.permissions.knows_plugin("core:window"));
  EXPECT_FALSE(context_.permissions.knows_plugin("shell"));
  const PluginScope opener = context_.permissions.global_scope("opener");
  // JSON arrays compare element by element, so the order of the four patterns matters as well as
  // their text.
  EXPECT_EQ(opener.allow, nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                                    {"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
}

}  // namespace
}  // namespace keyloft
