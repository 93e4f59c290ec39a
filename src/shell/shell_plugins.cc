#include "shell/shell_plugins.h"

#include <nlohmann/json.hpp>

namespace keyloft {

namespace {

CommandReply success(const nlohmann::ordered_json& value) {
  return CommandReply(true, value.dump());
}

CommandReply invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return CommandReply::failure("invalid args `" + std::string(key) + "` for command `" +
                               std::string(command) + "`: " + std::string(reason));
}

}  // namespace

AppInfoPlugin::AppInfoPlugin(const AppContext& context)
    : name_(context.package.name),
      version_(context.package.version.text()),
      identifier_(context.config.identifier) {}

std::optional<CommandReply> AppInfoPlugin::handle(std::string_view command, std::string_view /*args_json*/) {
  if (command == "version") return success(version_);
  if (command == "name") return success(name_);
  if (command == "identifier") return success(identifier_);
  return std::nullopt;
}

long long EventSubscriptions::add(std::string event) {
  const long long id = next_id_++;
  by_id_.emplace(id, std::move(event));
  return id;
}

void EventSubscriptions::remove(long long id) {
  by_id_.erase(id);
}

bool EventSubscriptions::has_listener(std::string_view event) const {
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

std::optional<CommandReply> EventPlugin::handle(std::string_view command, std::string_view args_json) {
  if (command != "listen" && command != "unlisten") return std::nullopt;
  const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object()) return invalid_args(command, "event", "expected an arguments object");
  auto event = args.find("event");
  if (event == args.end()) return invalid_args(command, "event", "missing required key event");
  if (!event->is_string()) return invalid_args(command, "event", "expected a string");
  if (command == "listen") return success(subscriptions_.add(event->get<std::string>()));
  auto id = args.find("eventId");
  if (id == args.end()) return invalid_args(command, "eventId", "missing required key eventId");
  if (!id->is_number_integer()) return invalid_args(command, "eventId", "expected an integer");
  subscriptions_.remove(id->get<long long>());
  return success(nullptr);
}

CommandReply unknown_command_reply(std::string_view name) {
  return CommandReply::failure("Command " + std::string(name) + " not found");
}

CommandReply route_plugin_call(std::string_view name, std::string_view args_json,
                               const PluginCallOrigin& origin, const PermissionTable& permissions,
                               PluginMap& plugins) {
  const size_t colon = name.find(':');
  const std::string_view plugin_name = name.substr(0, colon);
  const std::string_view command =
      colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  auto plugin = plugins.find(plugin_name);
  if (Status allowed = permissions.check(name, origin); !allowed.ok()) {
    if (plugin == plugins.end() && !permissions.knows_plugin(plugin_name)) return unknown_command_reply(name);
    return CommandReply::failure(allowed.error().display());
  }
  if (plugin == plugins.end()) return unknown_command_reply(name);
  std::optional<CommandReply> reply = plugin->second->handle(command, args_json);
  if (!reply) return unknown_command_reply(name);
  return std::move(*reply);
}

}  // namespace keyloft
