/*
 * Turns one stop of the process into a JSON event and wraps it in the line-based envelope that is
 * posted. make_crash_event captures the calling thread's stack before anything else, then adds the
 * thread, the system contexts and the loaded modules, so it has to run on the thread that stopped.
 * make_envelope is a separate step because a hook may change the event in between, and it
 * therefore assumes little about the event's shape. Nothing is kept from one call to the next.
 */
#include "monitoring/crash_event.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "shared/ids_and_time.h"
#include "shared/json/reply_writer.h"
#include "shared/utf8.h"

namespace keyloft {
namespace {

using nlohmann::json;

std::string hex_address(std::uintptr_t address) {
  // Room for "0x", two digits for each byte and the terminating zero: 2 + 16 + 1 = 19 with 8-byte
  // addresses.
  char text[2 + 2 * sizeof address + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

std::string hex_bytes(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first, so the bytes 0x0a 0xff become "0aff". The bytes are
    // unsigned, which keeps the shifted value within 0 to 15 as an index.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::string demangle(const std::string& symbol) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free and not
  // delete. A name it cannot demangle is returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : symbol;
}

// The stack as the service expects it: outermost call first.
json stack_frames(const std::vector<StackFrame>& stack) {
  json frames = json::array();
  // The capture lists the innermost call first, hence the walk from the back.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    json frame = {{"instruction_addr", hex_address(it->instruction)}};
    if (!it->module_path.empty()) frame["package"] = utf8_lossy(it->module_path);
    if (it->module_base) frame["image_addr"] = hex_address(*it->module_base);
    // The symbol address is written only together with a symbol, as it has no meaning without one.
    if (it->symbol) {
      frame["function"] = utf8_lossy(demangle(*it->symbol));
      frame["symbol_addr"] = hex_address(it->symbol_address);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The service identifies an ELF module by the first 16 bytes of its build id
// read as a little-endian GUID.
std::string debug_id_from_build_id(const std::string& build_id) {
  // A build id shorter than 16 bytes is padded with these zeros, and a longer one, such as a
  // 20-byte SHA-1, is cut off.
  unsigned char guid[16] = {};
  std::memcpy(guid, build_id.data(), std::min<size_t>(build_id.size(), sizeof guid));
  // Only the first three GUID fields, of 4, 2 and 2 bytes, are stored little-endian; the last
  // eight bytes keep their order. A build id starting 01 02 03 04 05 06 07 08 thus gives
  // "04030201-0605-0807-".
  std::reverse(guid, guid + 4);
  std::reverse(guid + 4, guid + 6);
  std::reverse(guid + 6, guid + 8);
  const std::string hex = hex_bytes(guid, sizeof guid);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

json module_images() {
  json images = json::array();
  for (const LoadedModule& module : loaded_modules()) {
    json image = {{"type", "elf"},
                  {"code_file", utf8_lossy(module.path)},
                  {"image_addr", hex_address(module.address)},
                  {"image_size", module.size}};
    if (!module.build_id.empty()) {
      // The code id keeps the whole build id in its original byte order, unlike the shortened and
      // swapped debug id.
      image["code_id"] =
          hex_bytes(reinterpret_cast<const unsigned char*>(module.build_id.data()), module.build_id.size());
      image["debug_id"] = debug_id_from_build_id(module.build_id);
    }
    images.push_back(std::move(image));
  }
  return images;
}

json system_contexts() {
  const SystemDescription system = describe_system();
  json contexts = {{"runtime", {{"name", "glibc"}, {"version", system.libc_version}}}};
  // Without kernel information both the os and device contexts are left out, while the runtime
  // context stays.
  if (system.kernel) {
    contexts["os"] = {{"name", "Linux"},
                      {"kernel_version", utf8_lossy(system.kernel->release)},
                      {"build", utf8_lossy(system.kernel->version)}};
    contexts["device"] = {{"arch", utf8_lossy(system.kernel->machine)}};
  }
  return contexts;
}

json current_thread() {
  json thread = {{"id", static_cast<long long>(current_thread_id())}, {"crashed", true}, {"current", true}};
  if (const std::string name = current_thread_name(); !name.empty()) thread["name"] = utf8_lossy(name);
  return thread;
}

std::string event_id() {
  std::string id = new_uuid_v4();
  // Removing the four dashes of the UUID leaves 32 hex digits.
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

}  // namespace

std::string_view crash_client_name() {
  return "keyloft-crash/2.0.1";
}

json make_crash_event(const CrashDescription& description, std::string_view release,
                      std::string_view environment) {
  // Taken here, first, so that the stack starts at this function.
  const std::vector<StackFrame> stack = capture_stack();
  json exception = {{"type", utf8_lossy(description.exception_type)},
                    {"mechanism", {{"type", description.mechanism}, {"handled", false}}},
                    {"stacktrace", {{"frames", stack_frames(stack)}}}};
  // A missing value leaves the key out instead of writing null.
  if (description.exception_value) exception["value"] = utf8_lossy(*description.exception_value);
  // The client name is split at its slash into "keyloft-crash" and "2.0.1", so it has to keep the
  // name/version form.
  const std::string client = std::string(crash_client_name());
  return json{
      {"event_id", event_id()},
      {"timestamp", now_rfc3339()},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", utf8_lossy(release)},
      {"environment", utf8_lossy(environment)},
      {"sdk",
       {{"name", client.substr(0, client.find('/'))}, {"version", client.substr(client.find('/') + 1)}}},
      {"message", utf8_lossy(description.message)},
      {"exception", {{"values", json::array({std::move(exception)})}}},
      {"threads", {{"values", json::array({current_thread()})}}},
      {"contexts", system_contexts()},
      {"debug_meta", {{"images", module_images()}}},
      {"tags", json::object()},
      {"extra", json::object()},
  };
}

std::string make_envelope(const json& event) {
  // Texts of a hook may still hold odd bytes; they go out as U+FFFD rather than stop the report.
  const std::string payload = write_compact_json(event);
  json header = {{"sent_at", now_rfc3339()}};
  // The hook may have returned something without an id. The key is checked before the lookup
  // because operator[] on a const json requires it to exist.
  if (event.is_object() && event.contains("event_id") && event["event_id"].is_string()) {
    header["event_id"] = event["event_id"];
  }
  // The length counts the bytes of exactly the string sent below, without its closing line break,
  // so the payload has to be serialized first and not changed afterwards.
  const json item = {{"type", "event"}, {"content_type", "application/json"}, {"length", payload.size()}};
  return write_compact_json(header) + "\n" + write_compact_json(item) + "\n" + payload + "\n";
}

}  // namespace keyloft
