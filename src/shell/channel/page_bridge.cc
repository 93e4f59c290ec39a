#include "shell/channel/page_bridge.h"

#include <nlohmann/json.hpp>

#include "shared/json/json_record_reader.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

// DOM event names shared by the two worlds.
#define KEYLOFT_CALL_EVENT "keyloft-bridge:call"
#define KEYLOFT_REPLY_EVENT "keyloft-bridge:reply"
#define KEYLOFT_PUSH_EVENT "keyloft-bridge:event"
#define KEYLOFT_BRIDGE_HANDLER "keyloft"
static_assert(std::string_view(KEYLOFT_BRIDGE_HANDLER) == kBridgeHandler);

// Runs first in the page's world, before any script of the page. Calls go
// out as "ID\n[name, args text]" and come back as {"id", "ok", "value"};
// a failure rejects with the failure text itself (a string).
constexpr char kPageWorldScript[] = R"js((() => {
  "use strict";
  if (window.__KEYLOFT__) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;

  const parse = (text) => {
    try { return JSON.parse(text); } catch (_) { return undefined; }
  };

  doc.addEventListener(")js" KEYLOFT_REPLY_EVENT R"js(", (event) => {
    const message = typeof event.detail === "string" ? parse(event.detail) : undefined;
    if (!message || !pending.has(message.id)) return;
    const call = pending.get(message.id);
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(typeof message.value === "string" ? message.value : String(message.value));
  });

  doc.addEventListener(")js" KEYLOFT_PUSH_EVENT R"js(", (event) => {
    const message = typeof event.detail === "string" ? parse(event.detail) : undefined;
    const handlers = message && listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(message.payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  });

  const invoke = (name, args) => new Promise((resolve, reject) => {
    let call;
    try {
      call = JSON.stringify([String(name), JSON.stringify(args === undefined ? {} : args)]);
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEvent(")js" KEYLOFT_CALL_EVENT R"js(", { detail: id + "\n" + call }));
  });

  // The handler hears events from the moment listen is called: the shell
  // may emit as soon as it registered the listener, before its answer
  // (the listener's id) reaches the page, and a command sent right after
  // listen may set off such an event at once.
  const listen = async (event, handler) => {
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Map();
      listeners.set(name, handlers);
    }
    const key = {};
    handlers.set(key, handler);
    const drop = () => {
      handlers.delete(key);
      if (handlers.size === 0 && listeners.get(name) === handlers) listeners.delete(name);
    };
    let id;
    try {
      id = await invoke("event:listen", { event: name });
    } catch (error) {
      drop();
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      drop();
      invoke("event:unlisten", { event: name, eventId: id }).catch(() => {});
    };
  };

  Object.defineProperty(window, "__KEYLOFT__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// Runs in the isolated world of the top frame only, where the shell's
// message handler lives.
constexpr char kIsolatedWorldScript[] = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers.)js" KEYLOFT_BRIDGE_HANDLER R"js(;
  if (!shell) return;
  const doc = document;
  const answer = (id, envelope) => {
    doc.dispatchEvent(new CustomEvent(")js" KEYLOFT_REPLY_EVENT R"js(", {
      detail: '{"id":' + id + "," + envelope.slice(1),
    }));
  };
  doc.addEventListener(")js" KEYLOFT_CALL_EVENT R"js(", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    const id = Number(detail.slice(0, cut));
    if (cut < 1 || !Number.isSafeInteger(id)) return;
    // The shell answers with the envelope as the reply's error text; any
    // other outcome is a failure of the channel itself.
    const failure = (text) => JSON.stringify({ ok: false, value: text });
    shell.postMessage(detail.slice(cut + 1)).then(
      () => answer(id, failure("the shell answered without a reply envelope")),
      (error) => {
        const text = String((error && error.message) || error);
        answer(id, text.startsWith('{"ok":true,') || text.startsWith('{"ok":false,') ? text : failure(text));
      });
  });
  window.__keyloftDeliver = (message) => {
    doc.dispatchEvent(new CustomEvent(")js" KEYLOFT_PUSH_EVENT R"js(", { detail: message }));
  };
})();
)js";

std::string dump_text(const nlohmann::json& value) {
  return write_compact_json(value);
}

}  // namespace

const std::string& page_world_bridge_script() {
  static const std::string script = kPageWorldScript;
  return script;
}

const std::string& isolated_world_bridge_script() {
  static const std::string script = kIsolatedWorldScript;
  return script;
}

std::string page_world_bridge_script_hash() {
  // Written down rather than computed at start, where the digest would set
  // up the whole crypto library before the first screen; a test holds it to
  // the script, and names the new value when the script changes.
  return "'sha256-il0N2iIksp7wXf3BktEJmfSI0+pqwxJ9YlcjqZqr3xc='";
}

bool is_app_page_uri(std::string_view uri) {
  constexpr std::string_view origin = kAppOrigin;
  return uri.substr(0, origin.size()) == origin && uri.size() > origin.size() && uri[origin.size()] == '/';
}

std::string app_page_uri(std::string_view url) {
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

bool parse_bridge_call(std::string_view text, BridgeCall& call) {
  // The strict reader: its document zero-fills its texts when it goes, and
  // the arguments may carry a passphrase.
  Result<JsonDocument> message = JsonDocument::parse(text);
  if (!message.ok()) return false;
  const JsonValue root = message->root();
  if (root.kind() != JsonValue::Kind::Array || root.size() != 2) return false;
  auto part = root.children().begin();
  const JsonValue name = *part;
  const JsonValue args = *++part;
  if (name.kind() != JsonValue::Kind::String || args.kind() != JsonValue::Kind::String) return false;
  call.name.assign(name.text());
  call.args_json.assign(args.text());
  return true;
}

std::string bridge_reply_envelope(const CommandReply& reply) {
  std::string envelope = reply.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  envelope += reply.json;
  envelope += '}';
  return envelope;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  // A payload that is not JSON would break the page's reader; it goes as null.
  const bool valid = nlohmann::json::accept(payload_json);
  const std::string message = "{\"event\":" + dump_text(std::string(event)) +
                              ",\"payload\":" + (valid ? std::string(payload_json) : std::string("null")) +
                              "}";
  return "window.__keyloftDeliver(" + dump_text(message) + ");";
}

}  // namespace keyloft
