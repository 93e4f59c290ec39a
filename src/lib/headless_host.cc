#include "lib/headless_host.h"

#include <initializer_list>
#include <utility>

#include "platform/app_data_dir.h"
#include "platform/process.h"
#include "shared/secret_buffer.h"

namespace keyloft {

HeadlessHost::HeadlessHost(std::ostream& out, std::unique_ptr<CredentialStore> credentials,
                           bool analytics_client)
    : out_(out), credentials_(std::move(credentials)), analytics_client_(analytics_client) {}

void HeadlessHost::write_line(std::initializer_list<std::string_view> fields) {
  std::lock_guard lock(output_mutex_);
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out_ << '\t';
    out_ << field;
    first = false;
  }
  out_ << '\n';
  out_.flush();
}

void HeadlessHost::write_reply(const CommandReply& reply) {
  write_line({reply.ok ? "ok" : "err", reply.json});
}

std::vector<HeadlessHost::TrackedEvent> HeadlessHost::tracked_events() const {
  std::lock_guard lock(mutex_);
  return tracked_;
}

void HeadlessHost::end_process(int code) {
  output_mutex_.lock();  // never released: the process ends under it
  out_.flush();
  // The process-wide end, not this host's.
  ::keyloft::end_process(code);
}

void HeadlessHost::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  // Like the desktop shell's registry: the first registration stays.
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> HeadlessHost::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Status HeadlessHost::set_main_window_default_icon() {
  return {};
}

Result<std::filesystem::path> HeadlessHost::app_data_dir() const {
  return resolve_app_data_dir();
}

bool HeadlessHost::track_event(const std::string& name, const nlohmann::json& properties) {
  if (!analytics_client_) return false;
  std::lock_guard lock(mutex_);
  tracked_.push_back({name, properties});
  return true;
}

CredentialStore& HeadlessHost::credential_store() {
  return *credentials_;
}

void HeadlessHost::emit(const std::string& event, const std::string& payload_json) {
  write_line({"event", event, payload_json});
}

namespace {

// Room for the calls of most lines without growing.
constexpr std::size_t kFirstLineBytes = 4096;

// Reads the next line of `in` into `line`, without its line feed; false at
// the end of `in` when nothing was read. The line grows as append_wiped
// grows a secret, where std::getline would leave each block it outgrew with
// the beginning of the line in it.
bool read_call_line(std::istream& in, std::string& line) {
  std::streambuf& buffer = *in.rdbuf();
  bool read = false;
  while (true) {
    const std::streambuf::int_type c = buffer.sbumpc();
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
      in.setstate(std::ios::eofbit);
      return read;
    }
    read = true;
    if (c == '\n') return true;
    const char byte = std::streambuf::traits_type::to_char_type(c);
    append_wiped(line, std::string_view(&byte, 1));
  }
}

}  // namespace

HeadlessCall parse_headless_call(std::string_view line) {
  static constexpr std::string_view kEmptyArguments = "{}";
  static constexpr std::string_view kRawBytes = "@bytes";
  const std::size_t tab = line.find('\t');
  const std::string_view name = line.substr(0, tab);
  const std::string_view arguments =
      tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  if (arguments == kRawBytes) return {name, CommandPayload::raw_bytes()};
  return {name, CommandPayload::json(arguments.empty() ? kEmptyArguments : arguments)};
}

void serve_headless_calls(std::istream& in, const CommandTable& table, HeadlessHost& host) {
  // std::cin comes tied to std::cout: every read would first flush the
  // replies from this thread, outside the host's lock, while a watcher
  // thread may be writing an event into the same buffer, and a file buffer
  // flushed that way drops or repeats bytes of the line. The host flushes
  // each line itself, so nothing waits on the tie.
  in.tie(nullptr);
  std::string line;
  line.reserve(kFirstLineBytes);
  while (read_call_line(in, line)) {
    {
      const HeadlessCall call = parse_headless_call(line);
      const CommandReply reply = dispatch_command(table, call.name, call.payload, host);
      host.write_reply(reply);
    }
    wipe_whole_string(line);
  }
}

}  // namespace keyloft
