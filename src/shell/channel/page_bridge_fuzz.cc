// Reads arbitrary text as a call posted by the page and hands what it reads
// to the event plugin: nothing may crash or recurse deeply, a call that reads
// names and arguments exactly as written back, and every answer is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared/json/reply_writer.h"
#include "shell/channel/page_bridge.h"
#include "shell/channel/shell_plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyloft;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BridgeCall call;
  if (!parse_bridge_call(text, call)) return 0;
  const nlohmann::json written = nlohmann::json::array({call.name, call.args_json});
  BridgeCall again;
  if (!parse_bridge_call(write_compact_json(written), again) || again.name != call.name ||
      again.args_json != call.args_json) {
    std::abort();
  }

  EventSubscriptions subscriptions;
  (void)subscriptions.add("e");
  std::string delivered;
  EventPlugin events(subscriptions, [&](const std::string& event, const std::string& payload) {
    delivered = event_delivery_script(event, payload);
  });
  const std::size_t colon = call.name.find(':');
  const std::string_view command = colon == std::string::npos ? std::string_view(call.name)
                                                              : std::string_view(call.name).substr(colon + 1);
  for (std::string_view name : {command, std::string_view("emit"), std::string_view("emit_to")}) {
    std::optional<CommandReply> reply = events.answer_now(name, call.args_json);
    if (reply && !nlohmann::json::accept(reply->json)) std::abort();
  }
  return 0;
}
