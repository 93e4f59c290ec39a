/*
 * Turns built-in values and environment variables into the options of the crash client, starts
 * that client, and cleans events on their way out. Control runs from init_crash_reporting through
 * resolve_crash_report_options, which asks env_or_builtin for one variable at a time, and ends in
 * install_crash_client. The scrubbing function is only handed over there as a callback, so it runs
 * later and shares no state with the start-up path.
 */
#include "monitoring/crash_reporting.h"

#include <string>
#include <utility>

#include "monitoring/redaction.h"
#include "platform/process.h"
#include "shared/env_parser/env_parser.h"
#include "shared/utf8.h"

namespace keyloft {
namespace {

constexpr std::string_view kDefaultEnvironment = "production";
// The package's own name and version: what a blank SENTRY_RELEASE gives.
constexpr std::string_view kPackageRelease = "keyloft-app@2.0.1";

// A proxy variable counts when it is set, UTF-8 and not blank.
std::optional<std::string> proxy_variable(std::string_view name) {
  return env_or_builtin(name, std::nullopt);
}

void redact_in_place(nlohmann::json& text) {
  // The type check comes first because get_ref throws on a value of another type; numbers, null
  // and objects stay as they are.
  if (text.is_string()) text = redact_text(text.get_ref<const std::string&>());
}

}  // namespace

CrashReportSettings built_in_crash_report_settings() {
  return CrashReportSettings{KEYLOFT_SENTRY_DSN, KEYLOFT_SENTRY_RELEASE, KEYLOFT_SENTRY_ENVIRONMENT};
}

std::optional<std::string> env_or_builtin(std::string_view name, std::optional<std::string> built_in) {
  std::optional<std::string> candidate = environment_variable(name);
  // A blank variable passes this check and stops at the next one, so SENTRY_DSN=" " turns
  // reporting off even when an endpoint was built in.
  if (!candidate || !is_valid_utf8(*candidate)) candidate = std::move(built_in);
  if (!candidate || trim_white_space(*candidate).empty()) return std::nullopt;
  return candidate;
}

CrashReportOptions resolve_crash_report_options(const CrashReportSettings& built_in) {
  CrashReportOptions options;
  if (const std::optional<std::string> dsn_text = env_or_builtin("SENTRY_DSN", built_in.dsn)) {
    // A parse error is dropped and leaves options.dsn empty, so a mistyped endpoint does not stop
    // the start-up.
    if (Result<Dsn> dsn = parse_dsn(*dsn_text); dsn.ok()) options.dsn = std::move(dsn).value();
  }
  options.environment =
      env_or_builtin("SENTRY_ENVIRONMENT", built_in.environment).value_or(std::string(kDefaultEnvironment));
  options.release = env_or_builtin("SENTRY_RELEASE", built_in.release).value_or(std::string(kPackageRelease));

  std::optional<std::string> http_proxy = proxy_variable("HTTP_PROXY");
  if (!http_proxy) http_proxy = proxy_variable("http_proxy");
  std::optional<std::string> https_proxy = proxy_variable("HTTPS_PROXY");
  if (!https_proxy) https_proxy = proxy_variable("https_proxy");
  options.http_proxy = http_proxy.value_or("");
  options.https_proxy = https_proxy.value_or(options.http_proxy);
  return options;
}

CrashReportGuard init_crash_reporting(const CrashReportSettings& built_in) {
  CrashReportOptions resolved = resolve_crash_report_options(built_in);
  CrashClientOptions options;
  options.dsn = std::move(resolved.dsn);
  options.release = std::move(resolved.release);
  options.environment = std::move(resolved.environment);
  options.http_proxy = std::move(resolved.http_proxy);
  options.https_proxy = std::move(resolved.https_proxy);
  options.before_send = scrub_crash_event;
  options.shutdown_timeout = built_in.shutdown_timeout;
  return install_crash_client(std::move(options));
}

nlohmann::json scrub_crash_event(nlohmann::json event) {
  // The steps below write members by name, which throws on an array or a string, so such an event
  // is returned unchanged.
  if (!event.is_object()) return event;
  if (auto message = event.find("message"); message != event.end()) {
    // The record form of a message carries its text under these members.
    if (message->is_object()) {
      if (auto formatted = message->find("formatted"); formatted != message->end())
        redact_in_place(*formatted);
      if (auto plain = message->find("message"); plain != message->end()) redact_in_place(*plain);
    } else {
      redact_in_place(*message);
    }
  }
  if (auto exception = event.find("exception"); exception != event.end()) {
    // Both the {"values": [...]} form and a bare list are exception lists.
    nlohmann::json* values =
        exception->is_object() && exception->contains("values") ? &(*exception)["values"] : &*exception;
    if (values->is_array()) {
      for (nlohmann::json& item : *values) {
        if (!item.is_object()) continue;
        if (auto value = item.find("value"); value != item.end()) redact_in_place(*value);
      }
    }
  }
  event.erase("user");
  event.erase("request");
  event["extra"] = nlohmann::json::object();
  // Indexing by name throws on tags of another shape, so those are replaced first. An existing
  // object is kept, and only its platform entry is overwritten.
  if (!event.contains("tags") || !event["tags"].is_object()) event["tags"] = nlohmann::json::object();
  event["tags"]["platform"] = "native";
  return event;
}

}  // namespace keyloft
