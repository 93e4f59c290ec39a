#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace keyloft {
namespace {

// The context is built from the configuration compiled in from config/, so
// these tests hold the program's actual values.
class AppContextTest : public ::testing::Test {
 protected:
  AppContext context_ = build_app_context(AssetSet());
};

TEST_F(AppContextTest, CarriesTheApplicationAndItsOneWindow) {
  EXPECT_EQ(context_.config.product_name, "Keyloft");
  EXPECT_EQ(context_.config.version, "2.0.1");
  EXPECT_EQ(context_.config.identifier, "com.korli.keyloft-app");
  EXPECT_FALSE(context_.config.content_security_policy.has_value());
  ASSERT_EQ(context_.config.windows.size(), 1u);
  const WindowConfig* main = context_.config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Keyloft");
  EXPECT_EQ(main->width, 800.0);
  EXPECT_EQ(main->height, 600.0);
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->decorations);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->drag_drop_enabled);
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->x.has_value());
  EXPECT_FALSE(main->min_width.has_value());
  EXPECT_FALSE(main->incognito);
  EXPECT_FALSE(main->user_agent.has_value());

  EXPECT_EQ(context_.package.name, "Keyloft");
  EXPECT_EQ(context_.package.package_name, "keyloft-app");
  EXPECT_EQ(context_.package.version.text(), "2.0.1");
  EXPECT_EQ(context_.package.version.major, 2u);
}

TEST_F(AppContextTest, UpdaterSettingsKeepTheirTwoMembersInOrder) {
  const nlohmann::ordered_json& updater = context_.config.plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  EXPECT_EQ(std::next(updater.begin()).key(), "pubkey");
  EXPECT_TRUE(updater.at("endpoints").is_array());
}

TEST_F(AppContextTest, DefaultIconIs32By32Rgba) {
  const WindowIcon& icon = context_.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The rounded tile leaves the corners clear and fills the middle.
  EXPECT_EQ(icon.rgba[3], 0);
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
  for (const char* refused : {"process:exit", "opener:open_path", "analytics:no_such", "workspace_status",
                              "window:set_title", "event:listen "}) {
    Status status = table.check(refused, main);
    ASSERT_FALSE(status.ok()) << refused;
    EXPECT_EQ(status.error().display(), std::string("Command ") + refused + " not allowed by ACL");
  }
  EXPECT_FALSE(table.check("event:listen", {"settings", true}).ok());
  EXPECT_FALSE(table.check("event:listen", {"main", false}).ok()) << "remote content has no grants";
  EXPECT_EQ(table.granted_commands().size(), 103u);
}

TEST_F(AppContextTest, KnowsEveryPluginByItsShortName) {
  for (const char* plugin :
       {"window", "event", "app", "path", "dialog", "opener", "process", "updater", "analytics"}) {
    EXPECT_TRUE(context_.permissions.knows_plugin(plugin)) << plugin;
  }
  EXPECT_FALSE(context_.permissions.knows_plugin("core:window"));
  EXPECT_FALSE(context_.permissions.knows_plugin("shell"));
  const PluginScope opener = context_.permissions.global_scope("opener");
  EXPECT_EQ(opener.allow, nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                                    {"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(SemanticVersionTest, ParsesOnlyThreePlainNumbers) {
  ASSERT_TRUE(parse_semantic_version("2.0.1").has_value());
  EXPECT_EQ(parse_semantic_version("10.20.30")->text(), "10.20.30");
  for (const char* bad : {"", "2", "2.0", "2.0.1.4", "02.0.1", "2.0.x", "2..1", "-1.0.0", "2.0.1-beta"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace keyloft
