// Crash reporting of the core: the three settings (endpoint, release,
// environment) that environment variables may override, the crash-report
// client started with them at the very start of the process, and the
// before-send hook that strips and redacts every event before it leaves.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "monitoring/crash_client.h"
#include "monitoring/dsn.h"

namespace keyloft {

// The built-in values of the three settings, each used when its variable is
// unset (or not UTF-8). A blank value means none.
struct CrashReportSettings {
  std::string dsn;          // SENTRY_DSN
  std::string release;      // SENTRY_RELEASE
  std::string environment;  // SENTRY_ENVIRONMENT
  // How long a stopping thread waits for its report to go out. Not a
  // setting of the program (always 2 seconds); tests on a busy machine
  // give their probes longer.
  std::chrono::milliseconds shutdown_timeout{2000};
};

// The values this program was built with (blank endpoint unless the build
// sets one, release "keyloft-app@v2.0.1", environment "production").
CrashReportSettings built_in_crash_report_settings();

// What the client is started with once the variables have been read.
struct CrashReportOptions {
  std::optional<Dsn> dsn;  // none: reporting is off
  std::string release;
  std::string environment;
  std::string http_proxy;   // HTTP_PROXY, else http_proxy; empty for none
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy, else the http proxy
};

// The value of the environment variable `name` when it is set and UTF-8,
// otherwise `built_in`; absent when that candidate is missing, empty or only
// Unicode white space (so a blank variable does not fall back). A value that
// is kept is returned untrimmed.
std::optional<std::string> env_or_builtin(std::string_view name, std::optional<std::string> built_in);

// Reads SENTRY_DSN, SENTRY_ENVIRONMENT, SENTRY_RELEASE and the proxy
// variables. An endpoint that does not parse counts as absent; an absent
// environment is "production" and an absent release "keyloft-app@2.0.1".
CrashReportOptions resolve_crash_report_options(const CrashReportSettings& built_in);

// Keeps crash reporting installed; the program holds it until the process ends.
using CrashReportGuard = CrashClientGuard;

// Starts the crash-report client from the resolved settings with
// scrub_crash_event as its before-send hook and the settings' shutdown
// time-out. With no endpoint the client is inert: stops still pass through
// it, but nothing is sent and nothing is shown.
CrashReportGuard init_crash_reporting(const CrashReportSettings& built_in = built_in_crash_report_settings());

// The before-send hook, in this order: `message` and every exception's
// `value` replaced by redact_text of them, `user` and `request` removed,
// `extra` emptied, and the tag `platform` set to "native". Everything else
// stays as it was. Never drops the event.
nlohmann::json scrub_crash_event(nlohmann::json event);

}  // namespace keyloft
