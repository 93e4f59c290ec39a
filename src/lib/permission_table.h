// The permission table of the application's windows: which shell-plugin
// commands each window may call, resolved when the program was built (from
// config/permissions.json), and the global scopes handed to the plugins. The
// application's own commands are outside it and need no grant.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

// Where a plugin call comes from.
struct PluginCallOrigin {
  std::string window_label;
  // The calling document is the application's own page, served by its scheme.
  // Remote content has no grants at all.
  bool local_page = false;
};

// The allow and deny values of one plugin's global scope.
struct PluginScope {
  nlohmann::json allow = nlohmann::json::array();
  nlohmann::json deny = nlohmann::json::array();
};

class PermissionTable {
 public:
  // Reads the resolved part of the permissions document: `manifests` (only
  // their keys are kept), `grants`, `denied` and `globalScopes`. Throws
  // nlohmann::json::exception when the document does not have that shape,
  // which is a fault of the build.
  static PermissionTable from_json(const nlohmann::json& document);

  // Whether `origin` may call `command`, a key "plugin:command" as the page
  // sends it. Refused (Message "Command {command} not allowed by ACL") when
  // no grant names it for the window, when a denial names it, or when the
  // call does not come from the application's own page.
  Status check(std::string_view command, const PluginCallOrigin& origin) const;

  // Whether a manifest describes the plugin `plugin` (its short name, so
  // "window" for the manifest "core:window").
  bool knows_plugin(std::string_view plugin) const;

  // The plugin's global scope; empty lists when it has none.
  PluginScope global_scope(std::string_view plugin) const;

  // Every granted command key, in byte order.
  std::vector<std::string> granted_commands() const;

 private:
  struct Rule {
    std::vector<std::string> window_patterns;
  };

  // The short plugin name of a manifest key ("core:window" -> "window").
  static std::string plugin_name(std::string_view manifest_key);
  static bool matches_window(const Rule& rule, std::string_view label);

  std::set<std::string, std::less<>> plugins_;
  std::map<std::string, Rule, std::less<>> grants_;
  std::map<std::string, Rule, std::less<>> denied_;
  std::map<std::string, PluginScope, std::less<>> scopes_;
};

}  // namespace keyloft
