// The command channel between the page and the shell, page side: the two
// scripts the shell puts into the main frame of the application's page and
// the texts that travel between them and the shell.
//
// The page's own script world gets `window.__KEYLOFT__` with
// `invoke(name, args) -> Promise` and `listen(event, handler) ->
// Promise<unlisten>`. Only a second, isolated script world holds the
// shell's message handler, and only in the top frame: no frame of the page,
// and no page of another origin, can reach the handler. The two worlds share
// the document and talk through DOM events carrying JSON text.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace keyloft {

// The application's scheme and the origin of its page.
inline constexpr char kAppScheme[] = "keyloft";
inline constexpr char kAppOrigin[] = "keyloft://localhost";

// The script world that alone can post to the shell's message handler.
inline constexpr char kBridgeWorld[] = "keyloft-bridge";
// The message handler's name in that world.
inline constexpr char kBridgeHandler[] = "keyloft";

// The script of the page's world (`window.__KEYLOFT__`).
const std::string& page_world_bridge_script();
// The script of the isolated world (forwards calls, delivers events).
const std::string& isolated_world_bridge_script();

// The content-security-policy source of the page-world script
// ("'sha256-<base64>'").
std::string page_world_bridge_script_hash();

// Whether `uri` is a page of the application's own scheme and origin.
bool is_app_page_uri(std::string_view uri);
// The address of the application page `url` ("index.html").
std::string app_page_uri(std::string_view url);

// A call as the isolated world posts it: the JSON text [name, args text].
struct BridgeCall {
  std::string name;
  std::string args_json;
};
// Reads one posted call with the strict JSON reader (and its nesting limit);
// false when the text is not that shape.
bool parse_bridge_call(std::string_view text, BridgeCall& call);

// The text answered to one call: {"ok":BOOL,"value":REPLY}. It reaches the
// isolated world as the text of the reply's error, which the web view carries
// as it is, and that world hands it on to the page's world.
std::string bridge_reply_envelope(const CommandReply& reply);

// The script, run in the isolated world, that hands the event `event` with
// the JSON payload `payload_json` to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace keyloft
