/*
 * Looks up a command by name, runs its handler and turns the outcome, be it a value, a written
 * text, an error or an exception, into one CommandReply. Argument reads pass from CommandContext
 * to CommandArguments, which parses the payload at the first read and keeps the document or the
 * parse error for later ones. State and arguments must be read before the workspace key, because
 * taking the key closes the context to them. Reply texts and values are wiped as they are moved
 * from, replaced or released.
 */
#include "commands/dispatcher.h"

#include <cassert>
#include <stdexcept>
#include <utility>

#include "shared/app_state.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

// ---------------------------------------------------------------------------
// CommandReply

CommandReply::CommandReply(CommandReply&& other) noexcept : ok(other.ok), json(std::move(other.json)) {
  // Moving a short string can leave its characters in the source's own buffer, past the size it
  // now reports, so the source is wiped too.
  wipe_whole_string(other.json);
}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  // Without this check a self-assignment would wipe the text it is about to keep.
  if (this != &other) {
    // The old text is wiped first, since the move below may free its buffer while the characters
    // are still in it.
    wipe_string(json);
    ok = other.ok;
    json = std::move(other.json);
    wipe_whole_string(other.json);
  }
  return *this;
}

// Quoting keeps the reply valid JSON for an unknown command name of arbitrary bytes: a lone 0xFF
// comes out as U+FFFD.
CommandReply CommandReply::failure(std::string_view text) {
  return CommandReply(false, json_string_literal(text));
}

// ---------------------------------------------------------------------------
// CommandResult

CommandResult::CommandResult(nlohmann::ordered_json value) : value_(std::move(value)) {}

// Leaves `value_` empty, which is how take_reply_text() tells a written text from a value.
CommandResult CommandResult::written(std::string json_text) {
  CommandResult result;
  result.text_ = std::move(json_text);
  return result;
}

CommandResult::CommandResult(CommandResult&& other) noexcept
    : value_(std::move(other.value_)), text_(std::move(other.text_)) {
  // A moved-from optional still counts as holding a value, so it is reset; otherwise the source
  // would write that leftover as its reply.
  other.value_.reset();
  wipe_whole_string(other.text_);
}

// Covers a result dropped before its text was taken, and a written text that was never handed out.
CommandResult::~CommandResult() {
  wipe_string(text_);
  if (value_) wipe_json_strings(*value_);
}

// Meant to be called once: a second call finds no value and answers an empty string, which is not
// JSON.
Result<std::string> CommandResult::take_reply_text() {
  if (!value_) {
    std::string text;
    text.swap(text_);
    return text;
  }
  Result<std::string> written = write_reply_json(*value_);
  // Runs before `written` is looked at, so the value's texts are wiped even when writing failed.
  wipe_json_strings(*value_);
  value_.reset();
  return written;
}

Result<CommandResult> written_reply(JsonWriter& writer) {
  KL_ASSIGN_OR_RETURN(std::string text, writer.take_text());
  return CommandResult::written(std::move(text));
}

// ---------------------------------------------------------------------------
// CommandArguments

CommandArguments::CommandArguments(std::string_view command, CommandPayload payload)
    : command_(command), payload_(payload) {}

AppError CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + command_ +
                           "`: " + std::string(reason));
}

Result<std::optional<JsonValue>> CommandArguments::find(std::string_view key) {
  if (payload_.is_raw_bytes()) {
    return invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  // A parse failure is kept like a document, so broken text is parsed once and every later read
  // reports the same reason under its own key.
  if (!document_ && !document_error_) {
    Result<JsonDocument> parsed = JsonDocument::parse(payload_.json_text());
    if (parsed.ok()) {
      document_.emplace(std::move(parsed).value());
    } else {
      document_error_ = std::move(parsed).error();
    }
  }
  if (document_error_) return invalid(key, document_error_->payload());

  const JsonValue root = document_->root();
  std::optional<JsonValue> found;
  // Any other root leaves `found` empty, so `["p1"]` is answered as a missing key, not as a wrong
  // type.
  if (root.kind() == JsonValue::Kind::Object) {
    for (JsonValue member : root.children()) {
      if (member.name() != key) continue;
      // One spelling of each argument: a repeated key is refused rather than
      // letting one of its values win silently.
      if (found) return invalid(key, "duplicate field `" + std::string(key) + "`");
      found = member;
    }
  }
  return found;
}

Status CommandArguments::expect_object(std::string_view key) {
  // Run for its failures only: once it succeeds, the payload was JSON text and `document_` is set,
  // which the next line relies on.
  KL_TRY(find(key));
  const JsonValue root = document_->root();
  if (root.kind() == JsonValue::Kind::Object) return {};
  // Read as the reader reads any object, which refuses this one with its own text.
  Result<JsonMap> as_object = read_json_as<JsonMap>(root, JsonErrorStyle::Plain);
  if (as_object.ok()) return {};
  return invalid(key, as_object.error().payload());
}

// ---------------------------------------------------------------------------
// CommandContext

CommandContext::CommandContext(std::string_view command, const CommandPayload& payload, AppHandle& app)
    : arguments_(command, payload), app_(app) {}

Result<std::shared_ptr<AppState>> CommandContext::state() {
  assert(!arguments_closed_ && "arguments are taken before the workspace key");
  std::shared_ptr<AppState> state = app_.state();
  if (!state) {
    return AppError::message("command " + std::string(command()) +
                             " needs the key `state`, but the application state was never registered");
  }
  return state;
}

Result<SecretBuffer> CommandContext::workspace_key(AppState& state) {
  // Set before the key is fetched, so it holds even when the fetch fails because the workspace is
  // locked.
  arguments_closed_ = true;
  return current_workspace_key(state);
}

// ---------------------------------------------------------------------------
// CommandTable

void CommandTable::add(std::string name, CommandHandler handler) {
  // Checked first because emplace on a name already present would keep the old handler and drop
  // the new one without a word.
  if (handlers_.count(name) != 0) throw std::logic_error("command registered twice: " + name);
  handlers_.emplace(std::move(name), std::move(handler));
}

// The pointer stays valid while further commands are added, since std::map does not move its
// nodes.
const CommandHandler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

// The views point into the map's own keys, so they must not outlive the table; they come in sorted
// order.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

// ---------------------------------------------------------------------------
// dispatch_command

CommandReply dispatch_command(const CommandTable& table, std::string_view name, const CommandPayload& payload,
                              AppHandle& app) {
  const CommandHandler* handler = table.find(name);
  if (handler == nullptr) return CommandReply::failure("Command " + std::string(name) + " not found");

  // Declared outside the try block so that empty can mean "the handler threw", apart from a
  // handler that returned an error.
  std::optional<Result<CommandResult>> result;
  try {
    CommandContext context(name, payload, app);
    result.emplace((*handler)(context));
  } catch (...) {
    // The unwinding has poisoned any lock of AppState the command held, so
    // later commands that need it fail with the lock's own text; this call
    // still gets its one reply.
    result.reset();
  }
  if (!result) return CommandReply::failure("command " + std::string(name) + " stopped unexpectedly");
  if (!result->ok()) return CommandReply::failure(app_error_text(result->error()));

  // A handler can succeed and the call still fail here, for example when its value holds text that
  // is not UTF-8.
  Result<std::string> written = result->value().take_reply_text();
  if (!written.ok()) return CommandReply::failure(app_error_text(written.error()));
  return CommandReply(true, std::move(written).value());
}

}  // namespace keyloft
