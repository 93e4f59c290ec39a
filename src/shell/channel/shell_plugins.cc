/*
 * Sends a page's call to the plugin named before the colon, and implements the plugins for
 * application details and events. Permission is checked before a plugin sees the call, and a call
 * that no plugin takes is answered as unknown. Event calls share one table of subscriptions, while
 * emitted events leave through a callback. Argument errors become failure replies.
 */
#include "shell/channel/shell_plugins.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

// An event's target as {kind, label}; only the label matters here.
struct EventTargetRecord {
  std::string label;
};
constexpr auto json_layout(std::type_identity<EventTargetRecord>) {
  return json_record<EventTargetRecord>("EventTarget", json_field("label", &EventTargetRecord::label));
}

}  // namespace

CommandReply plugin_success(const nlohmann::ordered_json& value) {
  return CommandReply(true, write_compact_json(value));
}

Result<std::chrono::milliseconds> read_update_check_limit(CommandArguments& args) {
  KL_TRY(args.expect_object("timeout"));
  KL_ASSIGN_OR_RETURN(std::optional<std::int64_t> timeout, args.optional<std::int64_t>("timeout"));
  // Only an absent timeout takes the default; a given 0 or -5 is an error, and 1 means one
  // millisecond.
  if (!timeout) return kDefaultUpdateCheckLimit;
  if (*timeout <= 0) return args.invalid("timeout", "expected a positive number of milliseconds");
  return std::chrono::milliseconds(*timeout);
}

AppInfoPlugin::AppInfoPlugin(const AppContext& context)
    : name_(context.package.name),
      version_(context.package.version.text()),
      identifier_(context.config.identifier) {}

std::optional<CommandReply> AppInfoPlugin::answer_now(std::string_view command,
                                                      std::string_view /*args_json*/) {
  if (command == "version") return plugin_success(version_);
  if (command == "name") return plugin_success(name_);
  if (command == "identifier") return plugin_success(identifier_);
  return std::nullopt;
}

long long EventSubscriptions::add(std::string event) {
  // The counter moves on with each add and removal leaves it alone, so a late unlisten cannot hit
  // a newer subscription.
  const long long id = next_id_++;
  by_id_.emplace(id, std::move(event));
  return id;
}

void EventSubscriptions::remove(long long id) {
  // Erasing an id that is not in the table does nothing, so a repeated unlisten still succeeds.
  by_id_.erase(id);
}

bool EventSubscriptions::has_listener(std::string_view event) const {
  // Several ids may carry the same event name, so the answer stays true until the last of them is
  // removed.
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

std::optional<CommandReply> EventPlugin::answer_now(std::string_view command, std::string_view args_json) {
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
    return std::nullopt;
  }
  // The lambda returns a Result so that the macros can leave early with an error, which is turned
  // into a failure reply in one place below.
  auto run = [&]() -> Result<nlohmann::ordered_json> {
    CommandArguments args(command, CommandPayload::json(args_json));
    std::optional<std::string> target;
    if (command == "emit_to") {
      // The target is a window label, or {kind, label} naming one.
      KL_ASSIGN_OR_RETURN(nlohmann::json raw, args.required<nlohmann::json>("target"));
      // The raw value is read first only to choose the shape; anything but an object is then read
      // as a string.
      if (raw.is_object()) {
        KL_ASSIGN_OR_RETURN(EventTargetRecord named, args.required<EventTargetRecord>("target"));
        target = std::move(named.label);
      } else {
        KL_ASSIGN_OR_RETURN(std::string label, args.required<std::string>("target"));
        target = std::move(label);
      }
    }
    // The event name is read before the commands part ways, so unlisten needs it too, although
    // removal goes by the id alone.
    KL_ASSIGN_OR_RETURN(std::string event, args.required<std::string>("event"));
    if (command == "listen") return nlohmann::ordered_json(subscriptions_.add(std::move(event)));
    if (command == "unlisten") {
      KL_ASSIGN_OR_RETURN(std::int64_t id, args.required<std::int64_t>("eventId"));
      subscriptions_.remove(id);
      return nlohmann::ordered_json(nullptr);
    }
    KL_ASSIGN_OR_RETURN(std::optional<nlohmann::json> payload, args.optional<nlohmann::json>("payload"));
    // A plain emit has no target and is delivered; an emit_to for another window label is answered
    // with null but delivers nothing.
    if (!target || *target == kMainWindowLabel) {
      deliver_(event, payload ? write_compact_json(*payload) : std::string("null"));
    }
    return nlohmann::ordered_json(nullptr);
  };
  Result<nlohmann::ordered_json> result = run();
  if (!result.ok()) return CommandReply::failure(result.error().display());
  return plugin_success(result.value());
}

CommandReply unknown_command_reply(std::string_view name) {
  return CommandReply::failure("Command " + std::string(name) + " not found");
}

void route_plugin_call(std::string_view name, std::string_view args_json, const PluginCallOrigin& origin,
                       const PermissionTable& permissions, PluginMap& plugins, ReplySink reply) {
  // Only the first colon cuts: "event:emit" gives "event" and "emit", while a name without a colon
  // is wholly the plugin name, with an empty command.
  const size_t colon = name.find(':');
  const std::string_view plugin_name = name.substr(0, colon);
  const std::string_view command =
      colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  auto plugin = plugins.find(plugin_name);
  if (Status allowed = permissions.check(name, origin); !allowed.ok()) {
    // A refused call reads as unknown only if the plugin is neither registered nor known to the
    // permission table; otherwise the page gets the refusal's own text.
    if (plugin == plugins.end() && !permissions.knows_plugin(plugin_name)) {
      reply(unknown_command_reply(name));
    } else {
      reply(CommandReply::failure(allowed.error().display()));
    }
    return;
  }
  // The sink is not moved into handle, because it is still needed here when handle returns false.
  if (plugin == plugins.end() || !plugin->second->handle(command, args_json, reply)) {
    reply(unknown_command_reply(name));
  }
}

}  // namespace keyloft
