// The application context: the fixed description of the application that
// the desktop shell needs before it can create the window (configuration,
// package information, default window icon, embedded interface files and
// the window's permission table). Every value is a constant of the program,
// compiled in from config/ and ui/dist when it was built.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/asset_set.h"
#include "lib/default_window_icon.h"
#include "lib/permission_table.h"
#include "platform/update_feed.h"
#include "shared/semantic_version.h"

namespace keyloft {

// One window of the configuration. A value of none leaves the shell's own
// behaviour for that setting.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // an application page, served by the application's scheme
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::string development_server_url;
  // Plugin settings by plugin identifier (only `updater`, with `endpoints`
  // and `pubkey`, in that order).
  nlohmann::ordered_json plugins;

  // The window labelled `label`, or null.
  const WindowConfig* window(const std::string& label) const;
};

struct PackageInfo {
  std::string name;  // "Keyloft"
  // A plain release, "MAJOR.MINOR.PATCH": this program's versions carry no
  // pre-release or build part.
  SemanticVersion version;
  std::string author;
  std::string description;
  std::string package_name;  // "keyloft-app"
};

struct WindowIcon {
  int width = kDefaultWindowIconSize;
  int height = kDefaultWindowIconSize;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, straight alpha
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon default_window_icon;
  AssetSet assets;
  PermissionTable permissions;
};

// The label of the application's one window, which the permissions grant to.
inline constexpr char kMainWindowLabel[] = "main";

// Builds the context from the compiled-in configuration, `assets` and the
// update feed and key the program was built with (`update_feed`, which fills
// the `updater` settings). Reads no file and no environment variable. The
// built-in documents always parse in a correct build; when they do not, this
// throws (nlohmann::json::exception, or std::runtime_error for a version that
// does not parse), which start-up treats as the context creation's abnormal
// stop.
AppContext build_app_context(AssetSet assets, const UpdateFeedSettings& update_feed);

}  // namespace keyloft
