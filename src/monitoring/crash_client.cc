#include "monitoring/crash_client.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>

#include "monitoring/redaction.h"
#include "platform/post_queue.h"
#include "platform/process.h"

namespace keyloft {

namespace {

// Envelopes waiting to be posted; more are dropped. Only the first stop of
// the process is reported, so these bounds leave ample room.
constexpr std::size_t kMaxQueuedEnvelopes = 32;
constexpr std::size_t kMaxQueuedEnvelopeBytes = 8u << 20;

// The sending side: envelopes are posted one at a time from a thread of
// their own, so the thread that crashed only queues its report and waits a
// bounded time for it to go out. The service's certificate is always
// verified, only http and https are spoken and no redirect is followed; the
// proxy is exactly the one chosen at start-up (the proxy variables are not
// consulted again). A failed post is dropped: a crash report is not retried.
std::unique_ptr<PostQueue> envelope_queue(const Dsn& dsn, std::string proxy) {
  PostQueueOptions options;
  options.thread_name = "crash-sender";
  options.request.url = dsn.envelope_url();
  options.request.content_type = "application/x-sentry-envelope";
  options.request.headers = {"X-Sentry-Auth: " + dsn.auth_header(crash_client_name())};
  options.request.user_agent = std::string(crash_client_name());
  options.request.proxy = std::move(proxy);
  options.batching.body = [](std::vector<std::string> envelopes) { return std::move(envelopes.front()); };
  options.max_queued = kMaxQueuedEnvelopes;
  options.max_bytes = kMaxQueuedEnvelopeBytes;
  return std::make_unique<PostQueue>(std::move(options));
}

}  // namespace

class CrashClient {
 public:
  explicit CrashClient(CrashClientOptions options) : options_(std::move(options)) {
    if (!options_.dsn) return;
    sender_ = envelope_queue(*options_.dsn,
                             options_.dsn->scheme == "https" ? options_.https_proxy : options_.http_proxy);
  }

  bool sends_reports() const { return sender_ != nullptr; }
  std::chrono::milliseconds shutdown_timeout() const { return options_.shutdown_timeout; }

  void capture(const CrashDescription& description) {
    if (!sender_) return;
    nlohmann::json event = make_crash_event(description, options_.release, options_.environment);
    if (options_.before_send) event = options_.before_send(std::move(event));
    sender_->push(make_envelope(event));
    sender_->flush(options_.shutdown_timeout);
  }

  void close() {
    if (sender_) sender_->flush(options_.shutdown_timeout);
  }

 private:
  const CrashClientOptions options_;
  std::unique_ptr<PostQueue> sender_;
};

namespace {

std::mutex g_install_mutex;
std::shared_ptr<CrashClient> g_client;
std::terminate_handler g_previous_terminate = nullptr;
// Set by the first thread that stops; later stops leave the report to it.
std::atomic<bool> g_stop_begun{false};
thread_local bool t_reporting = false;

// Grace given to the first stopping thread beyond its report's wait, before
// a later stopping thread ends the process itself.
constexpr std::chrono::milliseconds kSecondStopGrace{1000};

std::shared_ptr<CrashClient> installed_client() {
  std::lock_guard lock(g_install_mutex);
  return g_client;
}

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type.name();
  std::free(readable);
  return name;
}

CrashDescription describe_terminate() {
  CrashDescription description;
  description.mechanism = "terminate";
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    description.exception_type = "terminate";
    description.exception_value = "terminate called without an active exception";
    description.message = *description.exception_value;
    return description;
  }
  description.exception_type = demangled_name(*type);
  description.message = "terminate called after throwing an instance of '" + description.exception_type + "'";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      description.exception_value = error.what();
      description.message += ": " + *description.exception_value;
    } catch (...) {
      // Not a std::exception: its type is all there is to tell.
    }
  }
  return description;
}

[[noreturn]] void on_terminate() {
  if (is_reporting_on_this_thread()) {
    write_standard_error("terminate called while a crash was being reported\n");
    abort_process();
  }
  const bool exception_active = abi::__cxa_current_exception_type() != nullptr;
  const CrashDescription description = describe_terminate();
  report_stop_and_wait(description);
  // The usual diagnostic lines of an uncaught exception, redacted like the report.
  if (!exception_active) {
    write_standard_error("terminate called without an active exception\n");
    abort_process();
  }
  std::string line = "terminate called after throwing an instance of '" + description.exception_type + "'\n";
  if (description.exception_value) line += "  what():  " + redact_text(*description.exception_value) + "\n";
  write_standard_error(line);
  abort_process();
}

}  // namespace

CrashClientGuard::~CrashClientGuard() {
  if (!client_) return;
  {
    std::lock_guard lock(g_install_mutex);
    if (g_client == client_) {
      g_client.reset();
      std::set_terminate(g_previous_terminate);
      g_previous_terminate = nullptr;
    }
  }
  client_->close();
}

CrashClientGuard& CrashClientGuard::operator=(CrashClientGuard&& other) noexcept {
  if (this != &other) {
    CrashClientGuard old(std::move(*this));
    client_ = std::move(other.client_);
  }
  return *this;
}

bool CrashClientGuard::sends_reports() const {
  return client_ && client_->sends_reports();
}

CrashClientGuard install_crash_client(CrashClientOptions options) {
  auto client = std::make_shared<CrashClient>(std::move(options));
  std::lock_guard lock(g_install_mutex);
  if (!g_client) g_previous_terminate = std::set_terminate(on_terminate);
  g_client = client;
  g_stop_begun = false;
  return CrashClientGuard(std::move(client));
}

void report_stop_and_wait(const CrashDescription& description) {
  if (t_reporting) return;
  const std::shared_ptr<CrashClient> client = installed_client();
  if (g_stop_begun.exchange(true)) {
    // Another thread is reporting its stop and will end the process.
    if (client && client->sends_reports())
      std::this_thread::sleep_for(client->shutdown_timeout() + kSecondStopGrace);
    return;
  }
  if (!client || !client->sends_reports()) return;
  t_reporting = true;
  try {
    client->capture(description);
  } catch (...) {
    // A report that cannot be built is lost; the stop goes on regardless.
  }
  t_reporting = false;
}

bool is_reporting_on_this_thread() {
  return t_reporting;
}

}  // namespace keyloft
