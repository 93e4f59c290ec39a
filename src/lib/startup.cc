#include "lib/startup.h"

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "lib/async_runtime.h"
#include "lib/command_table.h"
#include "lib/headless_host.h"
#include "lib/setup.h"
#include "monitoring/fatal_stop.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "shared/random_bytes.h"

namespace keyloft {

namespace {

// Linux keeps at most 15 characters of a thread's name.
constexpr char kContextThreadName[] = "ctx-creation";

AppContext build_context_on_own_thread(const StartupSettings& settings, AssetSet assets) {
  std::optional<AppContext> context;
  const int error = run_on_own_thread(kContextThreadName, kContextThreadStackBytes, [&] {
    // A stop while the context is built is reported, told in one line on
    // standard error, and ends the process with 101, before any window exists.
    try {
      context.emplace(settings.build_context(std::move(assets), settings.update_feed));
    } catch (const std::exception& e) {
      fatal_stop(std::string("creating the generated application context panicked: ") + e.what());
    } catch (...) {
      fatal_stop("creating the generated application context panicked");
    }
  });
  if (error != 0) fatal_stop("unable to create thread with 8MiB stack: " + os_error_text(error));
  return std::move(*context);
}

}  // namespace

std::string setup_failure_text(std::string_view display) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(display);
}

void run(ShellBuilder& shell, AssetSet assets, const StartupSettings& settings) {
  // 0. The shell's changes to the process environment, before any thread of
  // the program's own: setenv is not safe against a getenv on another
  // thread, and every step below starts threads (the crash-report sender,
  // the runtime's workers, the usage sender, the toolkit's own).
  if (const Status environment = shell.set_process_environment(); !environment.ok())
    fatal_stop("setting up the process environment failed: " + environment.error().display());
  // The random-bytes pools serve from here on: every child of a fork() is
  // told to drop what it inherited, through the one layer that may ask the
  // system for that.
  pool_random_bytes(at_fork_in_child);

  // 1. Crash reporting first, so every later stop is reported. The guard is
  // never released: the process ends without running destructors.
  CrashReportGuard crash_reporting = init_crash_reporting(settings.crash_reports);

  // 2. The usage-analytics switch, from the built-in key only.
  const bool analytics_enabled = analytics_switch(settings.analytics_key);

  // 3. The runtime exists only while the switch is on.
  std::unique_ptr<AsyncRuntime> runtime;
  if (analytics_enabled) {
    try {
      runtime = AsyncRuntime::start();
    } catch (const std::exception& e) {
      fatal_stop(std::string("failed to initialize analytics runtime: ") + e.what());
    }
    runtime->enter();
  }

  // 4. Plugins, in this order; usage analytics last and only when on.
  shell.add_plugin({kOpenerPlugin, nullptr});
  shell.add_plugin({kDialogPlugin, nullptr});
  shell.add_plugin({kProcessPlugin, nullptr});
  shell.add_plugin({kUpdaterPlugin, nullptr});
  if (analytics_enabled) shell.add_plugin({kAnalyticsPlugin, {{"app_key", settings.analytics_key}}});

  // 5. The setup hook holds its own copy of the switch.
  shell.set_setup_hook(
      [analytics_enabled](AppHandle& app) { return setup_application(analytics_enabled, app); });
  shell.set_command_handler([](std::string_view name, const CommandPayload& payload, AppHandle& app) {
    return dispatch_command(application_commands(), name, payload, app);
  });

  // 6. The context, on a thread with a stack of its own size.
  AppContext context = build_context_on_own_thread(settings, std::move(assets));

  // 7.
  Result<std::unique_ptr<ShellApplication>> application = shell.build(std::move(context));
  if (!application.ok()) fatal_stop("running the application failed: " + application.error().display());

  // 8. Nothing of the program runs after the loop: no exit handler, no flush
  // of the crash-report client, no shut-down of the runtime.
  end_process(application.value()->run_event_loop());
}

void run_headless(std::istream& calls, std::ostream& replies, std::unique_ptr<CredentialStore> credentials,
                  std::chrono::milliseconds linger, const StartupSettings& settings) {
  // As in `run`: the random-bytes pools, then reporting, whose guard is never
  // released. No runtime and no plugins: without a window there is nothing to
  // send usage from.
  pool_random_bytes(at_fork_in_child);
  CrashReportGuard crash_reporting = init_crash_reporting(settings.crash_reports);
  const bool analytics_enabled = analytics_switch(settings.analytics_key);

  // Reached while the setup hook opens the database, rather than when the
  // first call asks for the trusted device.
  credentials->reach_in_background();
  HeadlessHost host(replies, std::move(credentials), analytics_enabled);
  const Status setup = setup_application(analytics_enabled, host);
  if (!setup.ok()) fatal_stop(setup_failure_text(setup.error().display()));

  serve_headless_calls(calls, application_commands(), host);
  if (linger > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(linger);
  host.end_process(0);
}

}  // namespace keyloft
