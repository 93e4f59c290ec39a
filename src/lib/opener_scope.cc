#include "lib/opener_scope.h"

#include <fnmatch.h>

#include <string>

namespace keyloft {

namespace {

bool any_matches(const nlohmann::json& list, const std::string& url) {
  if (!list.is_array()) return false;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) continue;
    auto pattern = entry.find("url");
    if (pattern == entry.end() || !pattern->is_string()) continue;
    if (::fnmatch(pattern->get_ref<const std::string&>().c_str(), url.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool opener_allows(const PluginScope& scope, std::string_view url) {
  const std::string text(url);
  // fnmatch stops at a NUL; an address that holds one is never what it seems.
  if (text.find('\0') != std::string::npos) return false;
  return any_matches(scope.allow, text) && !any_matches(scope.deny, text);
}

}  // namespace keyloft
