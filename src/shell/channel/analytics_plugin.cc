/*
 * Turns one page command into a call on the analytics client, reading both arguments first so that
 * a malformed call fails before anything is tracked.
 */
#include "shell/channel/analytics_plugin.h"

#include <utility>

namespace keyloft {

std::optional<CommandReply> AnalyticsPlugin::answer_now(std::string_view command,
                                                        std::string_view args_json) {
  // An empty optional, unlike a failure reply, marks the command as not one of this plugin's.
  if (command != "track_event") return std::nullopt;
  CommandArguments args(command, CommandPayload::json(args_json));
  Result<std::string> name = args.required<std::string>("name");
  if (!name.ok()) return CommandReply::failure(name.error().display());
  Result<std::optional<JsonMap>> props = args.optional<JsonMap>("props");
  if (!props.ok()) return CommandReply::failure(props.error().display());
  // A dropped event is no failure of the page's.
  (void)client_.track(std::move(*name), *props ? std::move((*props)->members) : nlohmann::json::object());
  return plugin_success(nullptr);
}

}  // namespace keyloft
