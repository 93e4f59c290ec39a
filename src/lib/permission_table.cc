/*
 * Turns the permissions document into lookup tables and answers from them whether a window may
 * call a command. from_json fills the plugin names, grants, denials and scopes, and the const
 * methods then only read them. Grants and denials share one rule shape and one pattern match, so
 * check() treats them differently only in what a match means.
 */
#include "lib/permission_table.h"

#include <fnmatch.h>

#include <utility>

namespace keyloft {

namespace {

constexpr std::string_view kCorePrefix = "core:";

}  // namespace

std::string PermissionTable::plugin_name(std::string_view manifest_key) {
  // substr clamps its length, so a key shorter than the prefix just compares unequal and is kept
  // whole.
  if (manifest_key.substr(0, kCorePrefix.size()) == kCorePrefix) {
    return std::string(manifest_key.substr(kCorePrefix.size()));
  }
  return std::string(manifest_key);
}

PermissionTable PermissionTable::from_json(const nlohmann::json& document) {
  PermissionTable table;
  for (const auto& [key, manifest] : document.at("manifests").items()) {
    (void)manifest;
    table.plugins_.insert(plugin_name(key));
  }
  auto read_rules = [](const nlohmann::json& list, std::map<std::string, Rule, std::less<>>& into) {
    for (const nlohmann::json& entry : list) {
      // A command listed in several entries gets one rule holding the patterns of them all.
      Rule& rule = into[entry.at("command").get<std::string>()];
      for (const nlohmann::json& pattern : entry.at("windows"))
        rule.window_patterns.push_back(pattern.get<std::string>());
    }
  };
  read_rules(document.at("grants"), table.grants_);
  read_rules(document.at("denied"), table.denied_);
  for (const auto& [plugin, scope] : document.at("globalScopes").items()) {
    table.scopes_[plugin] = PluginScope{scope.at("allow"), scope.at("deny")};
  }
  return table;
}

bool PermissionTable::matches_window(const Rule& rule, std::string_view label) {
  // fnmatch needs a NUL-terminated string, which a string_view does not promise.
  const std::string subject(label);
  for (const std::string& pattern : rule.window_patterns) {
    if (::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0) return true;
  }
  return false;
}

Status PermissionTable::check(std::string_view command, const PluginCallOrigin& origin) const {
  auto refused = [&] { return AppError::message("Command " + std::string(command) + " not allowed by ACL"); };
  // Every grant of this program is for the local page only.
  if (!origin.local_page) return refused();
  // Denials come before grants: with shell:open granted to "*" and denied to "tool-*", main passes
  // on but tool-1 is refused here.
  auto denied = denied_.find(command);
  if (denied != denied_.end() && matches_window(denied->second, origin.window_label)) return refused();
  auto granted = grants_.find(command);
  if (granted == grants_.end() || !matches_window(granted->second, origin.window_label)) return refused();
  return {};
}

bool PermissionTable::knows_plugin(std::string_view plugin) const {
  return plugins_.count(plugin) != 0;
}

PluginScope PermissionTable::global_scope(std::string_view plugin) const {
  auto it = scopes_.find(plugin);
  return it == scopes_.end() ? PluginScope{} : it->second;
}

std::vector<std::string> PermissionTable::granted_commands() const {
  std::vector<std::string> keys;
  keys.reserve(grants_.size());
  // The map's key order gives the byte order; a command that is also denied is still listed.
  for (const auto& [key, rule] : grants_) keys.push_back(key);
  return keys;
}

}  // namespace keyloft
