// Feeds arbitrary command names and argument bytes to the dispatcher. Every
// call must come back with exactly one reply that is valid JSON (a string
// when it failed), argument failures must be the invalid-arguments text, a
// record that was read must read back the same from its own reply, and a
// command that needs the key must never run past the key while locked.
//
// Input: byte 0 holds flags (bit 0: raw byte payload; bit 1: byte 1 picks one
// of the table's names), then the name up to the first tab, then the
// arguments text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "modules/database/connection.h"
#include "platform/credential_store.h"
#include "shared/app_state.h"

namespace keyloft {
namespace {

using nlohmann::ordered_json;

enum class Kind { Folder, EnvFile, Auto };
constexpr auto json_layout(std::type_identity<Kind>) {
  return json_enum<Kind>("Kind", json_variant("folder", Kind::Folder),
                         json_variant("env_file", Kind::EnvFile), json_variant("auto", Kind::Auto));
}

struct Item {
  std::string entry_id;
  std::int64_t new_line_number = 0;
};
constexpr auto json_layout(std::type_identity<Item>) {
  return json_record<Item>("Item", json_field("entry_id", &Item::entry_id),
                           json_field("new_line_number", &Item::new_line_number));
}

struct EveryField {
  std::string text;
  SecretBuffer secret;
  bool flag = false;
  std::optional<std::string> maybe;
  std::vector<Item> items;
  Kind kind = Kind::Auto;
};
constexpr auto json_layout(std::type_identity<EveryField>) {
  using R = EveryField;
  return json_record<R>("EveryField", json_field("text", &R::text), json_field("secret", &R::secret),
                        json_field("flag", &R::flag), json_field("maybe", &R::maybe),
                        json_field("items", &R::items), json_field("kind", &R::kind));
}

// The record in its array form, which must read back as the same record.
ordered_json to_array(const EveryField& r) {
  ordered_json items = ordered_json::array();
  for (const Item& item : r.items)
    items.push_back(ordered_json::array({item.entry_id, item.new_line_number}));
  const char* kinds[] = {"folder", "env_file", "auto"};
  return ordered_json::array({r.text, std::string(r.secret.view()), r.flag,
                              r.maybe ? ordered_json(*r.maybe) : ordered_json(nullptr), items,
                              kinds[static_cast<int>(r.kind)]});
}

class FuzzHost : public AppHandle {
 public:
  FuzzHost() : credentials_(make_memory_credential_store()) {
    auto connection = Connection::open(":memory:");
    if (!connection.ok()) std::abort();
    state_ = std::make_shared<AppState>(std::move(connection).value());
  }
  void manage_state(std::shared_ptr<AppState>) override {}
  std::shared_ptr<AppState> state() const override { return state_; }
  Status set_main_window_default_icon() override { return {}; }
  Result<std::filesystem::path> app_data_dir() const override { return AppError::message("no data folder"); }
  bool track_event(const std::string&, const nlohmann::json&) override { return false; }
  CredentialStore& credential_store() override { return *credentials_; }
  void emit(const std::string&, const std::string&) override {}

 private:
  std::unique_ptr<CredentialStore> credentials_;
  std::shared_ptr<AppState> state_;
};

CommandTable fuzz_commands() {
  CommandTable table;
  table.add("take_text", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, c.state());
    KL_ASSIGN_OR_RETURN(std::string id, c.text("projectId"));
    return ordered_json(id);
  });
  table.add("take_list", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto ids, c.text_list("envFileIds"));
    return ordered_json(ids);
  });
  table.add("take_secret", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(SecretBuffer passphrase, c.secret_text("passphrase"));
    return ordered_json(passphrase.size());
  });
  table.add("take_record", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto request, c.record<EveryField>("request"));
    return to_array(request);
  });
  table.add("needs_key", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, c.state());
    KL_ASSIGN_OR_RETURN(auto request, c.record<Item>("request"));
    KL_ASSIGN_OR_RETURN(SecretBuffer key, c.workspace_key(*state));
    std::abort();  // the workspace is never unlocked here
  });
  table.add("stops", [](CommandContext& c) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(std::string id, c.text("projectId"));
    if (!id.empty() && id[0] == '!') throw std::runtime_error("stop");
    return ordered_json(nullptr);
  });
  table.add("no_arguments", [](CommandContext&) -> Result<ordered_json> { return ordered_json(true); });
  return table;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The one reply, checked.
std::string check_reply(const CommandTable& table, std::string_view name, const CommandReply& reply) {
  ordered_json parsed;
  try {
    parsed = ordered_json::parse(reply.json);
  } catch (const std::exception&) {
    std::abort();
  }
  if (reply.ok) return reply.json;
  if (!parsed.is_string()) std::abort();
  const std::string text = parsed.get<std::string>();
  if (table.find(name) == nullptr) {
    if (!starts_with(text, "Command ")) std::abort();
    return text;
  }
  if (name == "needs_key" && text != "workspace is locked" && !starts_with(text, "invalid args `request`"))
    std::abort();
  if ((name == "take_text" || name == "take_list" || name == "take_secret" || name == "take_record") &&
      !starts_with(text, "invalid args `"))
    std::abort();
  return text;
}

}  // namespace
}  // namespace keyloft

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyloft;
  static FuzzHost host;
  static const CommandTable table = fuzz_commands();
  static const std::vector<std::string_view> names = table.names();
  if (size == 0) return 0;

  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view name;
  if ((flags & 2) != 0 && !rest.empty()) {
    name = names[static_cast<std::uint8_t>(rest[0]) % names.size()];
    rest.remove_prefix(1);
  } else {
    const std::size_t tab = rest.find('\t');
    name = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  const CommandPayload payload = (flags & 1) != 0 ? CommandPayload::raw_bytes() : CommandPayload::json(rest);

  CommandReply reply = dispatch_command(table, name, payload, host);
  const std::string answer = check_reply(table, name, reply);

  // A record that was read must read back the same from its own array form.
  if (reply.ok && name == "take_record") {
    const std::string again_args = "{\"request\":" + answer + "}";
    CommandReply again = dispatch_command(table, name, CommandPayload::json(again_args), host);
    if (!again.ok || again.json != reply.json) std::abort();
  }
  return 0;
}
