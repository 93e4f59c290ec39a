// The seam through which end-to-end tests stand in for the person at the
// window. It exists only when the program runs with --automation: then the
// page's world also gets
//
//   window.__KEYLOFT_AUTOMATION__.answerNextPick(path: string | null, delayMs?: number): Promise<void>
//     the next `dialog:open` answers `path` (null: as if the user cancelled)
//     without showing a dialog, after `delayMs` (0 to 60000; none: at once),
//     as a user who took that long would;
//   window.__KEYLOFT_AUTOMATION__.answerNextPickUri(uri: string): Promise<void>
//     the same with a file address ("file:///..."), turned into a path as a
//     drag's addresses are: a file name that is not UTF-8, which a JSON
//     string cannot carry, is written percent-encoded;
//   window.__KEYLOFT_AUTOMATION__.injectDrag(type: "enter"|"over"|"drop"|"leave",
//                                            paths: string[]): Promise<void>
//     the shell tells the page the window's "drag-drop" event exactly as a
//     real drag would ({type, paths}, paths empty for "over" and "leave");
//     the promise settles after the event was handed to the page;
//   window.__KEYLOFT_AUTOMATION__.injectDragUris(type, uris: string[]): Promise<void>
//     the same for a drag that carries these file addresses (its
//     text/uri-list), turned into paths as a real drag's are.
//
// They travel over the command channel as "automation:answer_next_pick"
// {path, delayMs?} or {uri} and "automation:inject_drag" {type, paths} or {type, uris};
// in a normal run these names are unknown commands like any other.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel/shell_plugins.h"

namespace keyloft {

// The page-world script that defines window.__KEYLOFT_AUTOMATION__.
const std::string& automation_page_script();

// Whether `name` is a call of the seam.
bool is_automation_call(std::string_view name);

// What the seam does for the shell.
class AutomationTarget {
 public:
  virtual ~AutomationTarget() = default;
  virtual void answer_next_pick(std::optional<std::string> path, std::chrono::milliseconds delay) = 0;
  virtual void inject_drag(const std::string& type, const std::vector<std::string>& paths) = 0;
};

// Answers one call of the seam (is_automation_call(name) holds).
CommandReply answer_automation_call(std::string_view name, std::string_view args_json,
                                    AutomationTarget& target);

}  // namespace keyloft
