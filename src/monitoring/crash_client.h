// Our crash-report client: it turns the stops of the process (an uncaught
// exception or a call of std::terminate on any thread, and fatal_stop) into
// events, passes each through the before-send hook and sends it to the
// service, waiting a bounded time for it to go out before the process ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "monitoring/crash_event.h"
#include "monitoring/dsn.h"

namespace keyloft {

struct CrashClientOptions {
  // None: the client is inert. Stops still pass through its capture, but
  // nothing is built or sent.
  std::optional<Dsn> dsn;
  std::string release;
  std::string environment;
  // Called with every event before it is sent, on the thread that stopped;
  // its result is what is sent. May be empty.
  std::function<nlohmann::json(nlohmann::json)> before_send;
  // The proxy for http and for https endpoints; empty for none.
  std::string http_proxy;
  std::string https_proxy;
  // How long a stopping thread waits for its report to go out.
  std::chrono::milliseconds shutdown_timeout{2000};
};

class CrashClient;

// Keeps the client installed while it lives. The program holds it until the
// process ends; destroying it (tests) uninstalls the client, restores the
// terminate handler it replaced, and gives queued reports up to the shutdown
// time-out.
class CrashClientGuard {
 public:
  CrashClientGuard() = default;
  explicit CrashClientGuard(std::shared_ptr<CrashClient> client) : client_(std::move(client)) {}
  ~CrashClientGuard();
  CrashClientGuard(CrashClientGuard&&) noexcept = default;
  CrashClientGuard& operator=(CrashClientGuard&& other) noexcept;
  CrashClientGuard(const CrashClientGuard&) = delete;
  CrashClientGuard& operator=(const CrashClientGuard&) = delete;

  // Whether the installed client has an endpoint to send to.
  bool sends_reports() const;

 private:
  std::shared_ptr<CrashClient> client_;
};

// Installs a client built from `options` as the process's one crash capture
// (replacing one installed before) and sets its terminate handler. When
// `options.dsn` is present, starts the sending thread.
CrashClientGuard install_crash_client(CrashClientOptions options);

// Reports a stop of the calling thread through the installed client and
// waits up to its shutdown time-out for the report to go out. Only the first
// stop of the process is reported: a later one on another thread waits long
// enough for the first to end the process, and one on a thread that is
// already reporting returns at once. Does nothing without a client, or with
// an inert one. Never throws.
void report_stop_and_wait(const CrashDescription& description);

// Whether the calling thread is inside report_stop_and_wait (a stop while
// reporting must not report, or redact, again).
bool is_reporting_on_this_thread();

}  // namespace keyloft
