// The host of the headless command harness: an AppHandle without a window,
// for driving the core from standard input in integration tests and by hand.
// Calls arrive one a line as "NAME<TAB>ARGS"; every reply and every emitted
// event is written as one flushed line of the same output, under one lock,
// so lines from the watcher's thread never cut into a reply.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <istream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "platform/credential_store.h"
#include "shared/app_handle.h"

namespace keyloft {

class HeadlessHost : public AppHandle {
 public:
  struct TrackedEvent {
    std::string name;
    nlohmann::json properties;
  };

  // `out` receives replies and events and must outlive the host.
  // `analytics_client` tells whether usage events are queued (the switch).
  HeadlessHost(std::ostream& out, std::unique_ptr<CredentialStore> credentials, bool analytics_client);

  // Writes "ok<TAB>JSON" or "err<TAB>JSON" and flushes.
  void write_reply(const CommandReply& reply);
  // The usage events queued so far. This host sends nothing.
  std::vector<TrackedEvent> tracked_events() const;
  // Flushes the output and ends the process at once with `code`, keeping the
  // output lock so no other thread writes a partial line; no exit handler runs.
  [[noreturn]] void end_process(int code);

  // AppHandle.
  void manage_state(std::shared_ptr<AppState> state) override;
  std::shared_ptr<AppState> state() const override;
  Status set_main_window_default_icon() override;
  Result<std::filesystem::path> app_data_dir() const override;
  bool track_event(const std::string& name, const nlohmann::json& properties) override;
  CredentialStore& credential_store() override;
  // Writes "event<TAB>NAME<TAB>PAYLOAD" and flushes; callable from any thread.
  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  // Writes the fields joined by tabs as one flushed line.
  void write_line(std::initializer_list<std::string_view> fields);

  std::mutex output_mutex_;
  std::ostream& out_;
  std::unique_ptr<CredentialStore> credentials_;
  const bool analytics_client_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::vector<TrackedEvent> tracked_;
};

// One call of the harness's input.
struct HeadlessCall {
  std::string_view name;
  CommandPayload payload;
};

// Splits "NAME<TAB>ARGS" at the first tab. ARGS is handed on as written; an
// empty or absent ARGS is "{}", and "@bytes" stands for a raw byte payload.
// The views point into `line`.
HeadlessCall parse_headless_call(std::string_view line);

// Answers every line of `in` with dispatch_command over `table`, in order,
// until `in` ends. Each line is zero-filled once answered (it may carry a
// passphrase), and read without leaving a copy of its beginning behind; what
// `in` itself keeps of it is its stream buffer's to wipe (FdReadBuffer).
// Unties `in` from any output stream: only the host flushes what it writes.
void serve_headless_calls(std::istream& in, const CommandTable& table, HeadlessHost& host);

}  // namespace keyloft
