// Keeps the window on the application's own page: a navigation to a page of
// the application's scheme proceeds; http, https, mailto and tel addresses
// (the opener's URL scope) go to the system's handler instead; everything
// else, new windows included, is refused. Nothing is downloaded.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "lib/permission_table.h"

namespace keyloft {

enum class NavigationVerdict { Proceed, SystemHandler, Refuse };

// What happens to a navigation to `uri`. `new_window` is a request for a new
// window, which never proceeds. `opener_scope` is the opener's global scope
// ({"url": PATTERN} entries, "*" matching anything).
NavigationVerdict judge_navigation(std::string_view uri, bool new_window, const PluginScope& opener_scope);

// Installs the policy on `view` for its whole life. When a page of another
// origin is committed all the same, the application page `home_uri` is
// loaded again.
void attach_navigation_guard(WebKitWebView* view, PluginScope opener_scope, std::string home_uri);

// Hands `uri` to the desktop's default handler, without waiting; a failure
// (no handler) is dropped, as nothing could show it.
void open_with_system_handler(const std::string& uri);

}  // namespace keyloft
