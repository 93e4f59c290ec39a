/*
 * Turns two JSON texts held in the program, the application settings and the permissions, into one
 * AppContext returned by value. build_app_context drives the work: it parses both texts, passes
 * each window object to read_window, puts the caller's feed into the updater settings, checks the
 * package version, and then attaches the icon, the assets and the permission table. Required
 * members are read with at(), which throws when the key is missing, while the optional helpers
 * turn a missing or null member into none. The context is a local until the return, so a throw
 * part way leaves the caller with no half-filled one.
 */
#include "lib/app_context.h"

#include <stdexcept>
#include <utility>

#include "lib/built_in_config.h"

namespace keyloft {

namespace {

// A missing key and an explicit null both give none. A value of another type than string is not
// treated as none: get() throws a type error.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Whole numbers are accepted and widened, so a JSON 800 reads as 800.0; a string such as "800"
// throws.
std::optional<double> optional_number(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

// The defaults in WindowConfig do not stand in for members read with at(): leaving out
// "resizable", for example, throws instead of giving true. A new required setting must therefore
// be added to the configuration text together with its line here.
WindowConfig read_window(const nlohmann::json& w) {
  WindowConfig window;
  window.label = w.at("label").get<std::string>();
  window.create = w.at("create").get<bool>();
  window.url = w.at("url").get<std::string>();
  window.user_agent = optional_text(w, "userAgent");
  window.drag_drop_enabled = w.at("dragDropEnabled").get<bool>();
  window.center = w.at("center").get<bool>();
  window.x = optional_number(w, "x");
  window.y = optional_number(w, "y");
  window.width = w.at("width").get<double>();
  window.height = w.at("height").get<double>();
  window.min_width = optional_number(w, "minWidth");
  window.min_height = optional_number(w, "minHeight");
  window.max_width = optional_number(w, "maxWidth");
  window.max_height = optional_number(w, "maxHeight");
  window.resizable = w.at("resizable").get<bool>();
  window.maximizable = w.at("maximizable").get<bool>();
  window.minimizable = w.at("minimizable").get<bool>();
  window.closable = w.at("closable").get<bool>();
  window.title = w.at("title").get<std::string>();
  window.fullscreen = w.at("fullscreen").get<bool>();
  window.focus = w.at("focus").get<bool>();
  window.focusable = w.at("focusable").get<bool>();
  window.transparent = w.at("transparent").get<bool>();
  window.maximized = w.at("maximized").get<bool>();
  window.visible = w.at("visible").get<bool>();
  window.decorations = w.at("decorations").get<bool>();
  window.always_on_bottom = w.at("alwaysOnBottom").get<bool>();
  window.always_on_top = w.at("alwaysOnTop").get<bool>();
  window.visible_on_all_workspaces = w.at("visibleOnAllWorkspaces").get<bool>();
  window.skip_taskbar = w.at("skipTaskbar").get<bool>();
  window.incognito = w.at("incognito").get<bool>();
  window.zoom_hotkeys_enabled = w.at("zoomHotkeysEnabled").get<bool>();
  window.javascript_disabled = w.at("javascriptDisabled").get<bool>();
  // Three states are kept apart: true, false, and none for a missing or null member.
  if (auto it = w.find("devtools"); it != w.end() && !it->is_null()) window.devtools = it->get<bool>();
  window.background_color = optional_text(w, "backgroundColor");
  return window;
}

}  // namespace

// Labels are compared exactly, and the first match wins if two windows share one. The pointer
// refers to an element of `windows`, so it is valid only while that vector is neither changed nor
// destroyed.
const WindowConfig* AppConfig::window(const std::string& label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context(AssetSet assets, const UpdateFeedSettings& update_feed) {
  const nlohmann::json app = nlohmann::json::parse(built_in_app_config_json());
  const nlohmann::json permissions = nlohmann::json::parse(built_in_permissions_json());

  AppContext context;
  AppConfig& config = context.config;
  config.product_name = app.at("productName").get<std::string>();
  config.version = app.at("version").get<std::string>();
  config.identifier = app.at("identifier").get<std::string>();
  for (const nlohmann::json& window : app.at("windows")) config.windows.push_back(read_window(window));
  config.content_security_policy = optional_text(app.at("security"), "contentSecurityPolicy");
  config.development_server_url = app.at("development").at("serverUrl").get<std::string>();
  // Parsed as ordered JSON so the plugin settings keep their member order.
  config.plugins = nlohmann::ordered_json::parse(built_in_app_config_json()).at("plugins");
  // The feed and its key are settings of the build, blank unless the build sets them.
  nlohmann::ordered_json& updater = config.plugins.at("updater");
  // Assigning through at() replaces the value where it stands, so the member order is kept, and it
  // throws if the configuration lacks the member instead of adding it. The endpoint becomes the
  // single element of an array.
  updater.at("endpoints") = nlohmann::ordered_json::array({update_feed.endpoint});
  updater.at("pubkey") = update_feed.pubkey;

  const nlohmann::json& package = app.at("package");
  context.package.name = package.at("productName").get<std::string>();
  std::optional<SemanticVersion> version = parse_semantic_version(package.at("version").get<std::string>());
  // The null test must come first, because the second test dereferences the version. A version
  // that parses but is not a plain release is refused as well.
  if (!version || !version->is_plain_release()) {
    throw std::runtime_error("the built-in package version is not a semantic version");
  }
  context.package.version = *version;
  context.package.author = package.at("author").get<std::string>();
  context.package.description = package.at("description").get<std::string>();
  context.package.package_name = package.at("name").get<std::string>();

  // Only the pixels are set here; width and height keep their defaults from WindowIcon, so the
  // pixel data must match that size.
  context.default_window_icon.rgba = default_window_icon_rgba();
  context.assets = std::move(assets);
  context.permissions = PermissionTable::from_json(permissions);
  return context;
}

}  // namespace keyloft
