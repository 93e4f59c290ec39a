#include "lib/permission_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace keyloft {
namespace {

// The program's own table is checked in app_context_test.cc; this one shows
// the rules on a table made for them.
TEST(PermissionTableTest, ADenialAndWindowPatternsDecide) {
  const PermissionTable table = PermissionTable::from_json(nlohmann::json::parse(R"({
    "manifests": {"core:window": {}, "shell": {}},
    "grants": [
      {"command": "window:title", "windows": ["main", "tool-*"]},
      {"command": "shell:open", "windows": ["*"]}
    ],
    "denied": [{"command": "shell:open", "windows": ["tool-*"]}],
    "globalScopes": {}
  })"));
  EXPECT_TRUE(table.check("window:title", {"tool-7", true}).ok());
  EXPECT_FALSE(table.check("window:title", {"other", true}).ok());
  EXPECT_TRUE(table.check("shell:open", {"main", true}).ok());
  EXPECT_FALSE(table.check("shell:open", {"tool-1", true}).ok());
  EXPECT_TRUE(table.global_scope("shell").allow.empty());
}

}  // namespace
}  // namespace keyloft
