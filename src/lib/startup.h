// Process start-up: `run`, the whole life of the program from its entry
// point to the end of the window's event loop, in a fixed order (the shell's
// process environment, the random-bytes pools, crash reporting, the
// usage-analytics switch and its runtime, the shell with its plugins, the
// setup hook and the command handler, the application context built on a
// thread of its own, the event loop, the exit). The desktop shell
// is reached only through ShellBuilder, so this code includes no GUI toolkit.
// Beside it, `run_headless`: the same core without a window.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "lib/app_context.h"
#include "lib/asset_set.h"
#include "monitoring/crash_reporting.h"
#include "platform/analytics_client.h"
#include "platform/credential_store.h"
#include "shared/app_error.h"
#include "shared/app_handle.h"

namespace keyloft {

// Plugin identifiers, in their order of registration; the window's
// permissions refer to them.
inline constexpr char kOpenerPlugin[] = "opener";
inline constexpr char kDialogPlugin[] = "dialog";
inline constexpr char kProcessPlugin[] = "process";
inline constexpr char kUpdaterPlugin[] = "updater";
inline constexpr char kAnalyticsPlugin[] = "analytics";

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// A plugin handed to the shell: its identifier and its settings (null for
// the plugin's defaults). The usage-analytics plugin gets {"app_key": KEY}.
struct PluginRegistration {
  std::string identifier;
  nlohmann::json settings;
};

// Called once by the shell after its window exists; an error ends the process.
using SetupHook = std::function<Status(AppHandle& app)>;
// Answers one application command (the shell passes every command that no
// plugin handles).
using AppCommandHandler =
    std::function<CommandReply(std::string_view name, const CommandPayload& payload, AppHandle& app)>;

// The built application, ready to run.
class ShellApplication {
 public:
  virtual ~ShellApplication() = default;
  // Runs the event loop on the calling (main) thread until it ends; answers
  // 0 when it simply ended, otherwise the code the shell was asked to exit with.
  // During the loop the shell creates the window, then calls the setup hook
  // once on the main thread (stopping the process with "Failed to setup app:
  // error encountered during setup hook: {display}" when it fails), and then
  // delivers every command on the main thread.
  virtual int run_event_loop() = 0;
};

// What start-up hands to the desktop shell.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // Called first of all, before start-up starts any thread: the shell's
  // changes to the process environment (which the processes it starts
  // inherit). A failure carries the shell's own text.
  virtual Status set_process_environment() = 0;
  virtual void add_plugin(PluginRegistration plugin) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void set_command_handler(AppCommandHandler handler) = 0;
  // Builds the application from what was registered and `context`; a
  // failure carries the shell's own text.
  virtual Result<std::unique_ptr<ShellApplication>> build(AppContext context) = 0;
};

// What start-up reads; the defaults are the values this program was built with.
struct StartupSettings {
  CrashReportSettings crash_reports = built_in_crash_report_settings();
  std::string analytics_key = KEYLOFT_ANALYTICS_KEY;
  // The update feed and key, blank for none. They are settings of the
  // program's own build (its entry point sets them), so that a test build
  // of the program can carry a feed of the tests while sharing every
  // library; nothing at run time changes them.
  UpdateFeedSettings update_feed;
  // Builds the context on the context thread (tests put a failing one here).
  std::function<AppContext(AssetSet, const UpdateFeedSettings&)> build_context = build_app_context;
};

// The setup hook's stop text for a failed hook whose error displays as `display`.
std::string setup_failure_text(std::string_view display);

// The whole life of the process; never returns. Ends the process with the
// event loop's exit code, running no exit handler and flushing no crash
// report. A stop on the way (environment, runtime, context thread, build)
// goes through fatal_stop and ends the process with exit code 101.
[[noreturn]] void run(ShellBuilder& shell, AssetSet assets,
                      const StartupSettings& settings = StartupSettings());

// The core without a window, for keyloft-invoke: start-up as by `run` up to
// the setup hook (crash reporting, the usage-analytics switch, the setup hook
// on a HeadlessHost with `credentials`), then the calls read from `calls`,
// answered on `replies` (see serve_headless_calls). Stays `linger` after the
// calls end, for late events, then ends the process with 0. A failed setup
// hook stops the process as in `run`.
[[noreturn]] void run_headless(std::istream& calls, std::ostream& replies,
                               std::unique_ptr<CredentialStore> credentials, std::chrono::milliseconds linger,
                               const StartupSettings& settings = StartupSettings());

}  // namespace keyloft
