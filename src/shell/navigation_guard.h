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

// Keeps `view` from reaching a server before a navigation is judged: WebKit
// connects to a link's server as soon as the pointer presses the link, and
// follows a page's connect, look-up and fetch hints. Since every navigation
// away from the page is refused, none of that may open a connection.
void keep_from_connecting_ahead(WebKitWebView* view);

// For a context driven by WebKitWebDriver: the driver's navigations are loads
// of the web view itself, whose server WebKit connects to before the policy
// decision (no setting stops that), so the context's network goes through a
// proxy that no connection can reach. The page itself then reaches no server
// either.
void route_network_nowhere(WebKitWebContext* context);

// Hands `uri` to the desktop's default handler, without waiting; a failure
// (no handler) is dropped, as nothing could show it.
void open_with_system_handler(const std::string& uri);

}  // namespace keyloft
