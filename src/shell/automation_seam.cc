#include "shell/automation_seam.h"

#include <type_traits>

namespace keyloft {

namespace {

constexpr std::string_view kPrefix = "automation:";

enum class DragType { Enter, Over, Drop, Leave };
constexpr auto json_layout(std::type_identity<DragType>) {
  return json_enum<DragType>("DragType", json_variant("enter", DragType::Enter), json_variant("over", DragType::Over),
                             json_variant("drop", DragType::Drop), json_variant("leave", DragType::Leave));
}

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
    CommandArguments args(command, CommandPayload::json(args_json));
    if (command == "answer_next_pick") {
      KL_ASSIGN_OR_RETURN(std::optional<std::string> path, args.optional<std::string>("path"));
      target.answer_next_pick(std::move(path));
      return {};
    }
    KL_ASSIGN_OR_RETURN(DragType type, args.required<DragType>("type"));
    KL_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> paths,
                        args.optional<std::vector<std::string>>("paths"));
    // A real drag carries paths only when it enters and when it drops.
    if (type == DragType::Over || type == DragType::Leave || !paths) paths.emplace();
    static constexpr const char* kNames[] = {"enter", "over", "drop", "leave"};
    target.inject_drag(kNames[static_cast<int>(type)], *paths);
    return {};
  };
  if (command != "answer_next_pick" && command != "inject_drag") return unknown_command_reply(name);
  Status done = run();
  if (!done.ok()) return CommandReply::failure(done.error().display());
  return plugin_success(nullptr);
}

}  // namespace keyloft
