#include "shell/automation_seam.h"

#include <gtk/gtk.h>

#include "shell/file_drops.h"

namespace keyloft {

namespace {

constexpr std::string_view kPrefix = "automation:";

// Runs in the page's world after the bridge script; the calls reject with
// the shell's text when their arguments are wrong.
constexpr char kAutomationScript[] = R"js((() => {
  "use strict";
  if (window.__KEYLOFT_AUTOMATION__) return;
  const call = (name, args) => window.__KEYLOFT__.invoke(name, args).then(() => undefined);
  Object.defineProperty(window, "__KEYLOFT_AUTOMATION__", {
    value: Object.freeze({
      answerNextPick: (path) => call("automation:answer_next_pick", { path: path === undefined ? null : path }),
      answerNextPickUri: (uri) => call("automation:answer_next_pick", { uri }),
      injectDrag: (type, paths) => call("automation:inject_drag", { type, paths: paths === undefined ? [] : paths }),
      injectDragUris: (type, uris) => call("automation:inject_drag", { type, uris: uris === undefined ? [] : uris }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// The strings of `raw` (null: none), or the refusal naming `field`.
Result<std::vector<std::string>> string_list(const PluginArgs& args, const char* field) {
  const nlohmann::json& raw = args.member(field);
  std::vector<std::string> texts;
  if (!raw.is_null() && !raw.is_array()) return args.invalid(field, "expected an array of strings");
  for (const nlohmann::json& text : raw.is_array() ? raw : nlohmann::json::array()) {
    if (!text.is_string()) return args.invalid(field, "expected an array of strings");
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

// File addresses become paths exactly as a real drag's do, so a file name
// that is not UTF-8 (which JSON text cannot carry) reaches the shell as the
// bytes it is.
std::vector<std::string> paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<gchar*> list;
  for (const std::string& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
  list.push_back(nullptr);
  return local_paths_of_uris(list.data());
}

}  // namespace

const std::string& automation_page_script() {
  static const std::string script = kAutomationScript;
  return script;
}

bool is_automation_call(std::string_view name) {
  return name.substr(0, kPrefix.size()) == kPrefix;
}

CommandReply answer_automation_call(std::string_view name, std::string_view args_json, AutomationTarget& target) {
  const std::string_view command = name.substr(kPrefix.size());
  auto run = [&]() -> Status {
    KL_ASSIGN_OR_RETURN(PluginArgs args, PluginArgs::parse(command, args_json));
    if (command == "answer_next_pick") {
      KL_ASSIGN_OR_RETURN(std::optional<std::string> uri, args.optional_string("uri"));
      if (uri) {
        std::vector<std::string> paths = paths_of_uris({*uri});
        if (paths.empty()) return args.invalid("uri", "expected a local file address");
        target.answer_next_pick(std::move(paths.front()));
        return {};
      }
      KL_ASSIGN_OR_RETURN(std::optional<std::string> path, args.optional_string("path"));
      target.answer_next_pick(std::move(path));
      return {};
    }
    KL_ASSIGN_OR_RETURN(std::string type, args.string("type"));
    if (type != "enter" && type != "over" && type != "drop" && type != "leave") {
      return args.invalid("type", "expected one of enter, over, drop, leave");
    }
    KL_ASSIGN_OR_RETURN(std::vector<std::string> paths, string_list(args, "paths"));
    KL_ASSIGN_OR_RETURN(std::vector<std::string> uris, string_list(args, "uris"));
    for (std::string& path : paths_of_uris(uris)) paths.push_back(std::move(path));
    // A real drag carries paths only when it enters and when it drops.
    if (type == "over" || type == "leave") paths.clear();
    target.inject_drag(type, paths);
    return {};
  };
  if (command != "answer_next_pick" && command != "inject_drag") return unknown_command_reply(name);
  Status done = run();
  if (!done.ok()) return CommandReply::failure(done.error().display());
  return plugin_success(nullptr);
}

}  // namespace keyloft
