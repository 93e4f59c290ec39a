// The shell's plugins as the command channel sees them, and the routing of
// one page call: a name "plugin:command" is a plugin command, checked
// against the window's permission table before its plugin runs it; any other
// name is an application command for the dispatcher, which needs no grant.
// Needs no GUI toolkit, so tests reach it without a display.
#pragma once

#include <chrono>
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

// Takes the one reply of a call: called once, either before handle() returns
// or later (a dialog, a download); it may be kept beyond the call. The sink
// the shell hands a plugin (main_thread_reply_sink) may be called, copied and
// let go on any thread, drops a second answer and answers a call it is let
// go without.
using ReplySink = std::function<void(CommandReply)>;

class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  // Takes `command` (the part after "plugin:") with the JSON text of its
  // arguments object and answers through `reply`; false (and `reply`
  // untouched) when the plugin has no such command.
  virtual bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) = 0;
};

// A plugin reads its arguments as every command does (commands/dispatcher.h):
//
//   CommandArguments args(command, CommandPayload::json(args_json));
//   KL_ASSIGN_OR_RETURN(std::string url, args.required<std::string>("url"));
//
// with the same texts for a bad argument, naming `command` (the part after
// "plugin:"). Values the page hands on (an event's payload, an event's
// properties) are read with the reader's nesting limit, so nothing the page
// sends can nest deep enough to exhaust a stack later.

// A successful reply carrying `value`.
CommandReply plugin_success(const nlohmann::ordered_json& value);

// How long `updater:check` waits for the feed when the page gives no limit.
inline constexpr std::chrono::milliseconds kDefaultUpdateCheckLimit{30'000};

// The time limit that the arguments of `updater:check` {timeout?:
// milliseconds} ask for: the default when none is given. Arguments that are
// not an object, and a timeout that is not a positive whole number, are
// refused with the reader's texts.
Result<std::chrono::milliseconds> read_update_check_limit(CommandArguments& args);

// A plugin whose commands all answer at once.
class SyncShellPlugin : public ShellPlugin {
 public:
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) final {
    std::optional<CommandReply> answer = answer_now(command, args_json);
    if (!answer) return false;
    reply(std::move(*answer));
    return true;
  }
  // The reply to `command`; none when the plugin has no such command.
  virtual std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) = 0;
};

// The shell's own `app` plugin: what the application is.
class AppInfoPlugin : public SyncShellPlugin {
 public:
  explicit AppInfoPlugin(const AppContext& context);
  std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) override;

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

// Hands one event with its JSON payload to the page's listeners.
using EventDelivery = std::function<void(const std::string& event, const std::string& payload_json)>;

// The shell's own `event` plugin: `listen` {event} answers a subscription
// id; `unlisten` {event, eventId} ends it; `emit` {event, payload} hands the
// event to the page's listeners, and so does `emit_to` {target, event,
// payload} when the target is the window `main` (any other target has no
// listeners).
class EventPlugin : public SyncShellPlugin {
 public:
  EventPlugin(EventSubscriptions& subscriptions, EventDelivery deliver)
      : subscriptions_(subscriptions), deliver_(std::move(deliver)) {}
  std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) override;

 private:
  EventSubscriptions& subscriptions_;
  EventDelivery deliver_;
};

using PluginMap = std::map<std::string, std::unique_ptr<ShellPlugin>, std::less<>>;

// "Command {name} not found", the shell's reply to a name it does not know.
CommandReply unknown_command_reply(std::string_view name);

// Answers one plugin call `name` ("plugin:command") from `origin`: refused
// with "Command {name} not allowed by ACL" without a grant (or "Command
// {name} not found" when no plugin of that name exists at all), "Command
// {name} not found" when the plugin is not registered or lacks the command.
void route_plugin_call(std::string_view name, std::string_view args_json, const PluginCallOrigin& origin,
                       const PermissionTable& permissions, PluginMap& plugins, ReplySink reply);

}  // namespace keyloft
