#include "shell/navigation_guard.h"

#include <utility>

#include "lib/opener_scope.h"
#include "shell/channel/page_bridge.h"
#include "shell/web_features.h"

namespace keyloft {

namespace {

struct Guard {
  PluginScope opener_scope;
  std::string home_uri;
};

// The page's own frames may hold inline documents; they share its origin
// or have none.
constexpr std::string_view kInlineFrameDocument = "about:srcdoc";

// The features through which the web view opens connections or looks up
// names on its own: the preconnect of a pressed link and of
// <link rel=preconnect> (and of a response's early hints), <link
// rel=dns-prefetch> and <link rel=prefetch>.
constexpr std::string_view kSpeculativeFeatures[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                                     "LinkDNSPrefetch", "LinkPrefetch"};

// Port 0 is never listened on: a connection to it is refused at once,
// without a packet leaving the machine.
constexpr char kNowhereProxy[] = "http://127.0.0.1:0";

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* guard = static_cast<const Guard*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the web view cannot show would become a download or go to
    // another program; neither happens here.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  switch (judge_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, guard->opener_scope)) {
    case NavigationVerdict::Proceed: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::SystemHandler:
      open_with_system_handler(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::Refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

// A web view asked for by the page (window.open, target "_blank"): none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto* guard = static_cast<const Guard*>(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_page_uri(uri)) webkit_web_view_load_uri(view, guard->home_uri.c_str());
}

void free_guard(gpointer data, GClosure*) {
  delete static_cast<Guard*>(data);
}

void launch_finished(GObject*, GAsyncResult* result, gpointer) {
  (void)g_app_info_launch_default_for_uri_finish(result, nullptr);
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool new_window, const PluginScope& opener_scope) {
  const std::string text(uri);
  if (!new_window && (is_app_page_uri(text) || text == kInlineFrameDocument))
    return NavigationVerdict::Proceed;
  if (opener_allows(opener_scope, text)) return NavigationVerdict::SystemHandler;
  return NavigationVerdict::Refuse;
}

void attach_navigation_guard(WebKitWebView* view, PluginScope opener_scope, std::string home_uri) {
  auto* guard = new Guard{std::move(opener_scope), std::move(home_uri)};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), guard, free_guard,
                        GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
}

void keep_from_connecting_ahead(WebKitWebView* view) {
  turn_off_web_features(view, kSpeculativeFeatures);
}

void route_network_nowhere(WebKitWebContext* context) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNowhereProxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

void open_with_system_handler(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launch_finished, nullptr);
}

}  // namespace keyloft
