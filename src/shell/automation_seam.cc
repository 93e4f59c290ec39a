#include "shell/automation_seam.h"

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
      injectDrag: (type, paths) => call("automation:inject_drag", { type, paths: paths === undefined ? [] : paths }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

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
      KL_ASSIGN_OR_RETURN(std::optional<std::string> path, args.optional_string("path"));
      target.answer_next_pick(std::move(path));
      return {};
    }
    KL_ASSIGN_OR_RETURN(std::string type, args.string("type"));
    if (type != "enter" && type != "over" && type != "drop" && type != "leave") {
      return args.invalid("type", "expected one of enter, over, drop, leave");
    }
    const nlohmann::json& raw = args.member("paths");
    std::vector<std::string> paths;
    if (!raw.is_null() && !raw.is_array()) return args.invalid("paths", "expected an array of strings");
    for (const nlohmann::json& path : raw.is_array() ? raw : nlohmann::json::array()) {
      if (!path.is_string()) return args.invalid("paths", "expected an array of strings");
      paths.push_back(path.get<std::string>());
    }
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
