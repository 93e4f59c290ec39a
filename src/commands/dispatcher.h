// The command dispatcher: the one entry through which the host hands over a
// call of the interface (a command name and its arguments) and gets back the
// call's one reply. It matches the name byte for byte against a CommandTable,
// lets the handler take its arguments by key through a CommandContext, and
// turns the handler's result or failure into the reply: compact JSON on
// success, the failure's text as a JSON string otherwise.
#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/app_error.h"
#include "shared/app_handle.h"
#include "shared/json/json_record_reader.h"
#include "shared/json/json_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class AppState;

// The arguments of one call as the host received them: the JSON text of the
// arguments object, or a raw byte payload, which no argument reader accepts.
class CommandPayload {
 public:
  // `text` must outlive the payload.
  static CommandPayload json(std::string_view text) { return CommandPayload(false, text); }
  static CommandPayload raw_bytes() { return CommandPayload(true, {}); }

  bool is_raw_bytes() const { return raw_bytes_; }
  std::string_view json_text() const { return text_; }

 private:
  CommandPayload(bool raw_bytes, std::string_view text) : raw_bytes_(raw_bytes), text_(text) {}
  bool raw_bytes_;
  std::string_view text_;
};

// The one reply of a call: `json` is the result's compact JSON when `ok`, and
// the failure text as a JSON string otherwise. The text is zero-filled when
// the reply is released, since a reply may carry a plain value.
struct CommandReply {
  bool ok = false;
  std::string json;

  CommandReply(bool ok_reply, std::string json_text) : ok(ok_reply), json(std::move(json_text)) {}
  CommandReply(CommandReply&& other) noexcept;
  CommandReply& operator=(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply() { wipe_string(json); }

  // A failure reply carrying `text`.
  static CommandReply failure(std::string_view text);
};

// The arguments of one call read by key, by the record rule, with the texts
// every command and every shell plugin answers for a bad argument: an
// absent key or a value that does not read fails with "invalid args `{key}`
// for command `{command}`: {reason}", a key given twice with the reason
// "duplicate field `{key}`". The text is parsed on the first read.
class CommandArguments {
 public:
  // `payload`'s text must outlive the arguments.
  CommandArguments(std::string_view command, CommandPayload payload);
  CommandArguments(const CommandArguments&) = delete;
  CommandArguments& operator=(const CommandArguments&) = delete;

  std::string_view command() const { return command_; }

  // The argument under `key` read as T; absent fails with the reason
  // "command {command} missing required key {key}".
  template <class T>
  Result<T> required(std::string_view key);
  // None when `key` is absent or null.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key);

  // Fails unless the arguments are an object, with the reader's text for a
  // value of another type under `key` ("invalid type: F, expected a map"). A
  // command whose arguments are all optional reads this first: the reads by
  // key take arguments of another shape for arguments that give no key.
  Status expect_object(std::string_view key);

  // The invalid-arguments failure for `key` with `reason`.
  AppError invalid(std::string_view key, std::string_view reason) const;

 private:
  // The JSON value under `key` (none when absent), or the failure.
  Result<std::optional<JsonValue>> find(std::string_view key);

  std::string command_;
  CommandPayload payload_;
  std::optional<JsonDocument> document_;
  std::optional<AppError> document_error_;
};

// What a handler reads its arguments through, in the order its command takes
// them. Every reader answers the value or the failure that is already the
// call's reply text, so a handler returns it unchanged:
//
//   KL_ASSIGN_OR_RETURN(auto state, context.state());
//   KL_ASSIGN_OR_RETURN(auto request, context.record<UpdateEnvValueRequest>("request"));
//   KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
//
// The workspace key is taken only after every argument, so a call with a bad
// argument is answered with the argument's failure even while the workspace
// is locked.
class CommandContext {
 public:
  // `payload` and `app` must outlive the context.
  CommandContext(std::string_view command, const CommandPayload& payload, AppHandle& app);
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  std::string_view command() const { return arguments_.command(); }
  // The host's handle (of the calling window, for commands that need it).
  AppHandle& app() const { return app_; }

  // The registered AppState (key `state`, which the interface does not send).
  Result<std::shared_ptr<AppState>> state();

  // The argument under `key` read as T by the record rule (CommandArguments).
  template <class T>
  Result<T> argument(std::string_view key);

  Result<std::string> text(std::string_view key) { return argument<std::string>(key); }
  // A text argument that carries a secret (a passphrase).
  Result<SecretBuffer> secret_text(std::string_view key) { return argument<SecretBuffer>(key); }
  Result<std::vector<std::string>> text_list(std::string_view key) {
    return argument<std::vector<std::string>>(key);
  }
  template <class Record>
  Result<Record> record(std::string_view key) {
    return argument<Record>(key);
  }

  // A copy of the workspace key, Locked while the workspace is locked. Ends
  // the reading of arguments: a command takes the key after all of them.
  Result<SecretBuffer> workspace_key(AppState& state);

 private:
  CommandArguments arguments_;
  AppHandle& app_;
  bool arguments_closed_ = false;
};

// What a command body answers when it succeeds: a JSON value, which the
// dispatcher writes and then zero-fills, or the reply's text already written
// with a JsonWriter by bodies whose replies are so large (a project detail,
// the key-search hits) that building them as a value first would cost more
// than the text. A written text is zero-filled when released, like a reply.
class CommandResult {
 public:
  CommandResult(nlohmann::ordered_json value);  // NOLINT: implicit by design
  // `json_text` must be one JSON value written by the reply writer's rules.
  static CommandResult written(std::string json_text);

  CommandResult(CommandResult&& other) noexcept;
  CommandResult& operator=(CommandResult&& other) = delete;
  CommandResult(const CommandResult&) = delete;
  CommandResult& operator=(const CommandResult&) = delete;
  ~CommandResult();

  // The reply's text: the written one, or the value written now (which
  // fails on a text that is not UTF-8). The value's texts are zero-filled.
  Result<std::string> take_reply_text();

 private:
  CommandResult() = default;
  std::optional<nlohmann::ordered_json> value_;
  std::string text_;
};

// The document `writer` holds as a command's result; fails as its
// take_text() does, with the text that is then the failure reply.
Result<CommandResult> written_reply(JsonWriter& writer);

// A command's body: reads its arguments, runs, and answers the reply value
// or the AppError whose display text is the failure reply.
using CommandHandler = std::function<Result<CommandResult>(CommandContext&)>;

// The commands the dispatcher knows, by exact name.
class CommandTable {
 public:
  // Adds a command. Adding a name twice is a fault of the program and throws
  // std::logic_error.
  void add(std::string name, CommandHandler handler);
  // Adds a command whose body answers a JSON value.
  template <class Body>
  requires std::is_invocable_r_v<Result<nlohmann::ordered_json>, Body&, CommandContext&> void add(
      std::string name, Body body) {
    add(std::move(name),
        CommandHandler([body = std::move(body)](CommandContext& context) -> Result<CommandResult> {
          Result<nlohmann::ordered_json> value = body(context);
          if (!value.ok()) return std::move(value).error();
          return CommandResult(std::move(value).value());
        }));
  }
  // The handler named exactly `name` (byte for byte), or null. Allocates nothing.
  const CommandHandler* find(std::string_view name) const;
  std::vector<std::string_view> names() const;
  std::size_t size() const { return handlers_.size(); }

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Runs the command `name` of `table` with `payload` and answers its one
// reply. A name the table lacks is answered with the host's own failure
// "Command {name} not found" and runs nothing. A handler that stops by an
// exception is answered with "command {name} stopped unexpectedly"; a lock it
// held stays poisoned, and the process goes on.
CommandReply dispatch_command(const CommandTable& table, std::string_view name, const CommandPayload& payload,
                              AppHandle& app);

template <class T>
Result<T> CommandArguments::required(std::string_view key) {
  KL_ASSIGN_OR_RETURN(std::optional<JsonValue> value, find(key));
  if (!value) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  Result<T> read = read_json_as<T>(*value, JsonErrorStyle::Plain);
  if (!read.ok()) return invalid(key, read.error().payload());
  return read;
}

template <class T>
Result<std::optional<T>> CommandArguments::optional(std::string_view key) {
  KL_ASSIGN_OR_RETURN(std::optional<JsonValue> value, find(key));
  if (!value) return std::optional<T>();
  Result<std::optional<T>> read = read_json_as<std::optional<T>>(*value, JsonErrorStyle::Plain);
  if (!read.ok()) return invalid(key, read.error().payload());
  return read;
}

template <class T>
Result<T> CommandContext::argument(std::string_view key) {
  assert(!arguments_closed_ && "arguments are taken before the workspace key");
  return arguments_.required<T>(key);
}

}  // namespace keyloft
