/*
 * Checks opener_allows against the scope built into the program and against small scopes made here
 * to show how allow and deny entries combine.
 */
#include "lib/opener_scope.h"

#include <gtest/gtest.h>

#include "lib/app_context.h"

namespace keyloft {
namespace {

TEST(OpenerScope, TheWindowsScopeOpensWebMailAndPhoneAddressesOnly) {
  const PluginScope scope = build_app_context(AssetSet(), {}).permissions.global_scope("opener");
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.org/docs?a=1#b", true},
      {"http://127.0.0.1:9/", true},
      {"mailto:someone@example.org", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/file", false},
      {"HTTPS://example.org/", false},
      {"keyloft://localhost/index.html", false},
      {"data:text/html,hi", false},
      {"", false},
      {" https://example.org/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(scope, c.url), c.opened) << c.url;
  // The explicit length of 18 (9 + 1 + 8) keeps the NUL and the text after it; a plain literal
  // would be cut at the NUL and never reach that check.
  EXPECT_FALSE(opener_allows(scope, std::string_view("https://a\0file:///", 18)));
}

TEST(OpenerScope, ADenyEntryWinsOverAnAllowEntry) {
  PluginScope scope;
  scope.allow = nlohmann::json::array({{{"url", "https://*"}}});
  scope.deny = nlohmann::json::array({{{"url", "https://blocked.example/*"}}});
  EXPECT_TRUE(opener_allows(scope, "https://fine.example/"));
  EXPECT_FALSE(opener_allows(scope, "https://blocked.example/page"));
  // A default PluginScope has empty lists, so with no allow entry to match the address is refused.
  EXPECT_FALSE(opener_allows(PluginScope{}, "https://fine.example/"));
}

}  // namespace
}  // namespace keyloft
