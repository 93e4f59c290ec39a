// The shell's plugins as the command channel sees them, and the routing of
// one page call: a name "plugin:command" is a plugin command, checked
// against the window's permission table before its plugin runs it; any other
// name is an application command for the dispatcher, which needs no grant.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "lib/app_context.h"
#include "lib/permission_table.h"

namespace keyloft {

class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  // Answers `command` (the part after "plugin:") with the JSON text of its
  // arguments object; none when the plugin has no such command.
  virtual std::optional<CommandReply> handle(std::string_view command, std::string_view args_json) = 0;
};

// A plugin that is registered (its identifier resolves permissions) but
// whose commands are not part of this build: each is an unknown command.
class UnimplementedPlugin : public ShellPlugin {
 public:
  std::optional<CommandReply> handle(std::string_view, std::string_view) override { return std::nullopt; }
};

// The shell's own `app` plugin: what the application is.
class AppInfoPlugin : public ShellPlugin {
 public:
  explicit AppInfoPlugin(const AppContext& context);
  std::optional<CommandReply> handle(std::string_view command, std::string_view args_json) override;

 private:
  std::string name_;
  std::string version_;
  std::string identifier_;
};

// The page's event subscriptions, kept by the shell so that an event goes to
// the page only while something there listens to it. Main thread only.
class EventSubscriptions {
 public:
  // A new subscription id for `event`.
  long long add(std::string event);
  // Ends subscription `id`; ending one twice is harmless.
  void remove(long long id);
  bool has_listener(std::string_view event) const;
  // A new page was loaded: its predecessor's subscriptions are gone.
  void clear() { by_id_.clear(); }

 private:
  long long next_id_ = 1;
  std::map<long long, std::string> by_id_;
};

// The shell's own `event` plugin: `listen` {event} answers a subscription
// id; `unlisten` {event, eventId} ends it.
class EventPlugin : public ShellPlugin {
 public:
  explicit EventPlugin(EventSubscriptions& subscriptions) : subscriptions_(subscriptions) {}
  std::optional<CommandReply> handle(std::string_view command, std::string_view args_json) override;

 private:
  EventSubscriptions& subscriptions_;
};

using PluginMap = std::map<std::string, std::unique_ptr<ShellPlugin>, std::less<>>;

// "Command {name} not found", the shell's reply to a name it does not know.
CommandReply unknown_command_reply(std::string_view name);

// Answers one plugin call `name` ("plugin:command") from `origin`: refused
// with "Command {name} not allowed by ACL" without a grant (or "Command
// {name} not found" when no plugin of that name exists at all), "Command
// {name} not found" when the plugin is not registered or lacks the command.
CommandReply route_plugin_call(std::string_view name, std::string_view args_json,
                               const PluginCallOrigin& origin, const PermissionTable& permissions,
                               PluginMap& plugins);

}  // namespace keyloft
