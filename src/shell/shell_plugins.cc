/*
 * Turns a page's plugin call into a checked command and its JSON answer. route_plugin_call splits
 * the name, asks the permission table and only then lets the plugin run. EventPlugin reads its
 * arguments through PluginArgs, whose getters return an error naming the key and the command, and
 * treat an absent key and an explicit null alike. Listeners are kept as numbered subscriptions,
 * while emitted events go straight to the delivery function.
 */
#include "shell/shell_plugins.h"

#include <climits>
#include <nlohmann/json.hpp>

#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

// The JSON library says "number" for 3 and 3.5 alike; telling integers apart keeps a message such
// as "invalid type: integer, expected a string" exact.
const char* type_name(const nlohmann::json& value) {
  return value.is_number_integer() ? "integer" : value.type_name();
}

}  // namespace

Result<PluginArgs> PluginArgs::parse(std::string_view command, std::string_view args_json) {
  // With exceptions turned off, malformed or empty text yields a discarded value, which is no
  // object and so fails the same test as [] or 7.
  nlohmann::json object = nlohmann::json::parse(args_json, nullptr, false);
  PluginArgs args(std::string(command), nlohmann::json::object());
  if (!object.is_object()) return args.invalid("args", "expected an arguments object");
  args.object_ = std::move(object);
  return args;
}

// Falls back to a copy of these same arguments when the key holds no object, so a caller can read
// fields given either inside it or at the top level.
PluginArgs PluginArgs::nested(std::string_view key) const {
  const nlohmann::json& inner = member(key);
  return inner.is_object() ? PluginArgs(command_, inner) : *this;
}

// The reference points into these arguments or at a shared null, so it must not be used after they
// are gone.
const nlohmann::json& PluginArgs::member(std::string_view key) const {
  static const nlohmann::json kNull;
  auto found = object_.find(key);
  return found == object_.end() ? kNull : *found;
}

AppError PluginArgs::invalid(std::string_view key, std::string_view reason) const {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + command_ +
                           "`: " + std::string(reason));
}

Result<std::string> PluginArgs::string(std::string_view key) const {
  const nlohmann::json& value = member(key);
  if (value.is_null()) return invalid(key, "missing required key " + std::string(key));
  if (!value.is_string()) return invalid(key, std::string("invalid type: ") + type_name(value) + ", expected a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> PluginArgs::optional_string(std::string_view key) const {
  const nlohmann::json& value = member(key);
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid(key, std::string("invalid type: ") + type_name(value) + ", expected a string");
  return std::optional<std::string>(value.get<std::string>());
}

// The value of absent stands in for a missing or null key only; a wrong type such as 0 or "true"
// is still an error.
Result<bool> PluginArgs::optional_bool(std::string_view key, bool absent) const {
  const nlohmann::json& value = member(key);
  if (value.is_null()) return absent;
  if (!value.is_boolean()) return invalid(key, std::string("invalid type: ") + type_name(value) + ", expected a boolean");
  return value.get<bool>();
}

Result<std::optional<long long>> PluginArgs::optional_integer(std::string_view key) const {
  const nlohmann::json& value = member(key);
  if (value.is_null()) return std::optional<long long>();
  // This test comes first because an unsigned value also counts as an integer below:
  // 9223372036854775808, one above LLONG_MAX, would pass and turn negative. A number written as
  // 5.0 is parsed as a float and fails the type test.
  if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
    return invalid(key, "integer out of range");
  }
  if (!value.is_number_integer()) return invalid(key, std::string("invalid type: ") + type_name(value) + ", expected an integer");
  return std::optional<long long>(value.get<long long>());
}

CommandReply plugin_success(const nlohmann::ordered_json& value) {
  return CommandReply(true, write_compact_json(value));
}

AppInfoPlugin::AppInfoPlugin(const AppContext& context)
    : name_(context.package.name),
      version_(context.package.version.text()),
      identifier_(context.config.identifier) {}

std::optional<CommandReply> AppInfoPlugin::answer_now(std::string_view command, std::string_view /*args_json*/) {
  if (command == "version") return plugin_success(version_);
  if (command == "name") return plugin_success(name_);
  if (command == "identifier") return plugin_success(identifier_);
  return std::nullopt;
}

// Listening twice to one event gives two ids, each to be removed on its own; a removed id is not
// handed out again.
long long EventSubscriptions::add(std::string event) {
  const long long id = next_id_++;
  by_id_.emplace(id, std::move(event));
  return id;
}

// An unknown or already removed id is ignored.
void EventSubscriptions::remove(long long id) {
  by_id_.erase(id);
}

bool EventSubscriptions::has_listener(std::string_view event) const {
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

std::optional<CommandReply> EventPlugin::answer_now(std::string_view command, std::string_view args_json) {
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
    return std::nullopt;
  }
  // The lambda gives every early error exit one place to end up, where it becomes a failure reply.
  auto run = [&]() -> Result<nlohmann::ordered_json> {
    KL_ASSIGN_OR_RETURN(PluginArgs args, PluginArgs::parse(command, args_json));
    std::optional<std::string> target;
    if (command == "emit_to") {
      // The target is a window label, or {kind, label} naming one.
      const nlohmann::json& raw = args.member("target");
      // The key is tested before it is read, since indexing a const object with a missing key is
      // undefined. {"label": "main"} gives main; an object without a text label falls through and
      // fails as "invalid type: object, expected a string".
      if (raw.is_object() && raw.contains("label") && raw["label"].is_string()) {
        target = raw["label"].get<std::string>();
      } else {
        KL_ASSIGN_OR_RETURN(std::string label, args.string("target"));
        target = std::move(label);
      }
    }
    // Read for all four commands, so unlisten too must name its event, though eventId alone picks
    // the subscription to remove.
    KL_ASSIGN_OR_RETURN(std::string event, args.string("event"));
    if (command == "listen") return nlohmann::ordered_json(subscriptions_.add(std::move(event)));
    if (command == "unlisten") {
      KL_ASSIGN_OR_RETURN(std::optional<long long> id, args.optional_integer("eventId"));
      if (!id) return args.invalid("eventId", "missing required key eventId");
      subscriptions_.remove(*id);
      return nlohmann::ordered_json(nullptr);
    }
    // A plain emit has no target and is delivered; emit_to with another window's label delivers
    // nothing yet still succeeds. A missing payload goes out as null.
    if (!target || *target == kMainWindowLabel) {
      deliver_(event, write_compact_json(args.member("payload")));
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
  // The first colon splits the name: "process:exit" gives process and exit. Without a colon the
  // whole name is the plugin and the command is empty.
  const size_t colon = name.find(':');
  const std::string_view plugin_name = name.substr(0, colon);
  const std::string_view command =
      colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  auto plugin = plugins.find(plugin_name);
  if (Status allowed = permissions.check(name, origin); !allowed.ok()) {
    // A plugin that is neither loaded nor known to the permission table is reported as not found;
    // otherwise the page gets the reason for the refusal.
    if (plugin == plugins.end() && !permissions.knows_plugin(plugin_name)) {
      reply(unknown_command_reply(name));
    } else {
      reply(CommandReply::failure(allowed.error().display()));
    }
    return;
  }
  // A plugin that returns false must leave the reply unmoved, because it is used here to answer.
  if (plugin == plugins.end() || !plugin->second->handle(command, args_json, reply)) {
    reply(unknown_command_reply(name));
  }
}

}  // namespace keyloft
