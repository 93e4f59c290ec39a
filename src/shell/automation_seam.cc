/*
 * Lets a script in the page stand in for the file picker and for drags. The page script wraps the
 * bridge's invoke in a few functions whose calls carry a common name prefix; is_automation_call
 * picks those out, and answer_automation_call checks their arguments and passes them to the
 * target. Failures return as text, successes with no value.
 */
#include "shell/automation_seam.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <type_traits>

#include "shell/file_drops.h"

namespace keyloft {

namespace {

// The page script spells this prefix out in its call names, so the two must change together.
constexpr std::string_view kPrefix = "automation:";
constexpr std::int64_t kLongestPickDelayMs = 60'000;

// The order matters: the values index kNames in answer_automation_call.
enum class DragType { Enter, Over, Drop, Leave };
constexpr auto json_layout(std::type_identity<DragType>) {
  return json_enum<DragType>("DragType", json_variant("enter", DragType::Enter),
                             json_variant("over", DragType::Over), json_variant("drop", DragType::Drop),
                             json_variant("leave", DragType::Leave));
}

// Runs in the page's world after the bridge script; the calls reject with
// the shell's text when their arguments are wrong.
constexpr char kAutomationScript[] = R"js((() => {
  "use strict";
  if (window.__KEYLOFT_AUTOMATION__) return;
  const call = (name, args) => window.__KEYLOFT__.invoke(name, args).then(() => undefined);
  Object.defineProperty(window, "__KEYLOFT_AUTOMATION__", {
    value: Object.freeze({
      answerNextPick: (path, delayMs) =>
        call("automation:answer_next_pick", { path: path === undefined ? null : path, delayMs: delayMs ?? 0 }),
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

// File addresses become paths exactly as a real drag's do, so a file name
// that is not UTF-8 (which JSON text cannot carry) reaches the shell as the
// bytes it is.
std::vector<std::string> paths_of_uris(const std::vector<std::string>& uris) {
  // The list borrows the characters of `uris`, so it is good only while those strings live, here
  // until the call below returns.
  std::vector<gchar*> list;
  for (const std::string& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
  // The list carries no length; the null pointer marks its end.
  list.push_back(nullptr);
  return local_paths_of_uris(list.data());
}

}  // namespace

const std::string& automation_page_script() {
  static const std::string script = kAutomationScript;
  return script;
}

bool is_automation_call(std::string_view name) {
  // substr clamps its count, so a name shorter than the prefix compares unequal instead of
  // throwing.
  return name.substr(0, kPrefix.size()) == kPrefix;
}

// `name` must already have passed is_automation_call: the prefix is cut off by length alone, and
// substr throws on a name shorter than that.
CommandReply answer_automation_call(std::string_view name, std::string_view args_json,
                                    AutomationTarget& target) {
  const std::string_view command = name.substr(kPrefix.size());
  // A lambda, so that the early returns of the argument macros yield a Status, which is turned
  // into a failure reply in one place at the end.
  auto run = [&]() -> Status {
    CommandArguments args(command, CommandPayload::json(args_json));
    if (command == "answer_next_pick") {
      KL_ASSIGN_OR_RETURN(std::optional<std::string> uri, args.optional<std::string>("uri"));
      // An address wins over a path: when `uri` is given, `path` and `delayMs` are not read and
      // the answer has no delay.
      if (uri) {
        std::vector<std::string> paths = paths_of_uris({*uri});
        if (paths.empty()) return args.invalid("uri", "expected a local file address");
        target.answer_next_pick(std::move(paths.front()), std::chrono::milliseconds{0});
        return {};
      }
      KL_ASSIGN_OR_RETURN(std::optional<std::string> path, args.optional<std::string>("path"));
      KL_ASSIGN_OR_RETURN(std::optional<std::int64_t> delay, args.optional<std::int64_t>("delayMs"));
      // Both ends are allowed: 0 and 60000 pass, -1 and 60001 are refused. A missing delay counts
      // as 0.
      if (delay.value_or(0) < 0 || delay.value_or(0) > kLongestPickDelayMs)
        return args.invalid("delayMs", "expected 0 to 60000 milliseconds");
      target.answer_next_pick(std::move(path), std::chrono::milliseconds{delay.value_or(0)});
      return {};
    }
    // Whatever is not answer_next_pick is handled as inject_drag from here on, which holds because
    // other names are turned away before run() is called.
    KL_ASSIGN_OR_RETURN(DragType type, args.required<DragType>("type"));
    KL_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> listed,
                        args.optional<std::vector<std::string>>("paths"));
    KL_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> uris,
                        args.optional<std::vector<std::string>>("uris"));
    std::vector<std::string> paths = std::move(listed).value_or(std::vector<std::string>());
    // Both lists may be given; the converted addresses follow the plain paths.
    if (uris) {
      for (std::string& path : paths_of_uris(*uris)) paths.push_back(std::move(path));
    }
    // A real drag carries paths only when it enters and when it drops.
    if (type == DragType::Over || type == DragType::Leave) paths.clear();
    static constexpr const char* kNames[] = {"enter", "over", "drop", "leave"};
    // For Drop the index is 2, which gives "drop".
    target.inject_drag(kNames[static_cast<int>(type)], paths);
    return {};
  };
  if (command != "answer_next_pick" && command != "inject_drag") return unknown_command_reply(name);
  Status done = run();
  if (!done.ok()) return CommandReply::failure(done.error().display());
  // The page script discards the result anyway, so its promise resolves to undefined.
  return plugin_success(nullptr);
}

}  // namespace keyloft
