// The `dialog` plugin: native file pickers and message boxes, and the
// page's alert and confirm shown as native message boxes.
//
// Page-side shapes (arguments read as every command's, commands/dispatcher.h;
// without `options` every option takes its default):
//   dialog:open    {options?: {title?, directory?, multiple?, defaultPath?,
//                   filters?: [{name, extensions: ["env", ...]}], recursive?}}
//                  -> null when cancelled, else the chosen path (an array of
//                  paths with `multiple`). `directory` picks folders.
//   dialog:save    {options?: {title?, defaultPath?, filters?}} -> null or path
//   dialog:message {message, title?, kind?: "info"|"warning"|"error",
//                   buttons?: "ok"|"ok_cancel"|"yes_no"}
//                  -> true when the user confirmed (OK or Yes), else false
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/channel/shell_plugins.h"

namespace keyloft {

class DialogPlugin : public ShellPlugin {
 public:
  // `parent` answers the window the dialogs belong to (null while there is none).
  explicit DialogPlugin(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) override;

  // For end-to-end tests only: the next `open` answers `path` (none: as if
  // the user cancelled) after `delay`, as a user who took that long would,
  // showing no dialog.
  void answer_next_pick(std::optional<std::string> path, std::chrono::milliseconds delay) {
    next_pick_ = std::move(path);
    next_pick_delay_ = delay;
  }

  // The `options` of open and save.
  struct PickOptions;

 private:
  void open(const PickOptions& options, bool save, ReplySink reply);
  void message(CommandArguments& args, ReplySink reply);

  std::function<GtkWindow*()> parent_;
  std::optional<std::optional<std::string>> next_pick_;
  std::chrono::milliseconds next_pick_delay_{0};
};

// Shows the page's alert and confirm of `view` as native message boxes; the
// other script dialogs stay the web view's.
void attach_native_script_dialogs(WebKitWebView* view);

}  // namespace keyloft
