#include "monitoring/crash_event.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "shared/ids_and_time.h"
#include "shared/json/reply_writer.h"

namespace keyloft {
namespace {

using nlohmann::json;

constexpr int kMaxFrames = 128;

std::string hex_address(std::uintptr_t address) {
  char text[2 + 2 * sizeof address + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

std::string hex_bytes(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

// The calling thread's stack, outermost call first as the service expects,
// without this function's own frame.
json capture_stack_frames() {
  void* addresses[kMaxFrames];
  const int count = backtrace(addresses, kMaxFrames);
  json frames = json::array();
  for (int i = count - 1; i >= 1; --i) {
    const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    json frame = {{"instruction_addr", hex_address(address)}};
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        frame["package"] = utf8_lossy(info.dli_fname);
      if (info.dli_fbase != nullptr)
        frame["image_addr"] = hex_address(reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      if (info.dli_sname != nullptr) {
        frame["function"] = utf8_lossy(demangle(info.dli_sname));
        frame["symbol_addr"] = hex_address(reinterpret_cast<std::uintptr_t>(info.dli_saddr));
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The GNU build id of a loaded module, or empty.
std::string build_id_of(const dl_phdr_info* module) {
  for (int i = 0; i < module->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = module->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* note = reinterpret_cast<const unsigned char*>(module->dlpi_addr + header.p_vaddr);
    const unsigned char* end = note + header.p_memsz;
    const size_t align = header.p_align == 8 ? 8 : 4;
    const auto padded = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) nhdr;
      std::memcpy(&nhdr, note, sizeof nhdr);
      const unsigned char* name = note + sizeof nhdr;
      const unsigned char* desc = name + padded(nhdr.n_namesz);
      if (desc + nhdr.n_descsz > end) break;
      if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return std::string(reinterpret_cast<const char*>(desc), nhdr.n_descsz);
      }
      note = desc + padded(nhdr.n_descsz);
    }
  }
  return {};
}

// The service identifies an ELF module by the first 16 bytes of its build id
// read as a little-endian GUID.
std::string debug_id_from_build_id(const std::string& build_id) {
  unsigned char guid[16] = {};
  std::memcpy(guid, build_id.data(), std::min<size_t>(build_id.size(), sizeof guid));
  std::reverse(guid, guid + 4);
  std::reverse(guid + 4, guid + 6);
  std::reverse(guid + 6, guid + 8);
  const std::string hex = hex_bytes(guid, sizeof guid);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string main_program_path() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

int add_module(dl_phdr_info* module, size_t, void* sink) {
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (int i = 0; i < module->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = module->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, module->dlpi_addr + header.p_vaddr);
    high = std::max<std::uintptr_t>(high, module->dlpi_addr + header.p_vaddr + header.p_memsz);
  }
  if (high <= low) return 0;
  std::string name = module->dlpi_name != nullptr ? module->dlpi_name : "";
  if (name.empty()) name = main_program_path();
  json image = {{"type", "elf"},
                {"code_file", utf8_lossy(name)},
                {"image_addr", hex_address(low)},
                {"image_size", high - low}};
  if (const std::string build_id = build_id_of(module); !build_id.empty()) {
    image["code_id"] = hex_bytes(reinterpret_cast<const unsigned char*>(build_id.data()), build_id.size());
    image["debug_id"] = debug_id_from_build_id(build_id);
  }
  static_cast<json*>(sink)->push_back(std::move(image));
  return 0;
}

json loaded_modules() {
  json images = json::array();
  dl_iterate_phdr(add_module, &images);
  return images;
}

json system_contexts() {
  json contexts = {{"runtime", {{"name", "glibc"}, {"version", gnu_get_libc_version()}}}};
  utsname system{};
  if (uname(&system) == 0) {
    contexts["os"] = {{"name", "Linux"},
                      {"kernel_version", utf8_lossy(system.release)},
                      {"build", utf8_lossy(system.version)}};
    contexts["device"] = {{"arch", utf8_lossy(system.machine)}};
  }
  return contexts;
}

json current_thread() {
  json thread = {{"id", static_cast<long long>(gettid())}, {"crashed", true}, {"current", true}};
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
    thread["name"] = utf8_lossy(name);
  }
  return thread;
}

std::string event_id() {
  std::string id = new_uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

}  // namespace

std::string_view crash_client_name() {
  return "keyloft-crash/2.0.1";
}

json make_crash_event(const CrashDescription& description, std::string_view release,
                      std::string_view environment) {
  json exception = {{"type", utf8_lossy(description.exception_type)},
                    {"mechanism", {{"type", description.mechanism}, {"handled", false}}},
                    {"stacktrace", {{"frames", capture_stack_frames()}}}};
  if (description.exception_value) exception["value"] = utf8_lossy(*description.exception_value);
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
      {"debug_meta", {{"images", loaded_modules()}}},
      {"tags", json::object()},
      {"extra", json::object()},
  };
}

std::string make_envelope(const json& event) {
  // Texts of a hook may still hold odd bytes; they go out as U+FFFD rather than stop the report.
  const std::string payload = write_compact_json(event);
  json header = {{"sent_at", now_rfc3339()}};
  if (event.is_object() && event.contains("event_id") && event["event_id"].is_string()) {
    header["event_id"] = event["event_id"];
  }
  const json item = {{"type", "event"}, {"content_type", "application/json"}, {"length", payload.size()}};
  return write_compact_json(header) + "\n" + write_compact_json(item) + "\n" + payload + "\n";
}

}  // namespace keyloft
