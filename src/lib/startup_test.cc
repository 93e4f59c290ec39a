/*
 * Runs the whole start-up sequence in child processes, since run never returns, and judges it by
 * exit code and by what FakeShell wrote to standard error. FakeShell records the plugins, hook and
 * handler that run gives it, then build hands out a Loop that uses them in the order a real shell
 * would. Each test varies the settings or the shell's answers: the analytics key, the context
 * builder, the loop's exit code or a build failure. Two plain tests at the end check the text and
 * switch functions directly, without a child process.
 */
#include "lib/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/async_runtime.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A shell that does what run relies on: its loop calls the setup hook once
// and then hands a command to the command handler, and writes what it was
// given to standard error for the death test to read.
class FakeShell : public ShellBuilder {
 public:
  // An empty build_error means that build succeeds.
  explicit FakeShell(int loop_exit_code, std::string build_error = {})
      : loop_exit_code_(loop_exit_code), build_error_(std::move(build_error)) {}

  // Tells how many threads the process has when the shell may change its
  // environment.
  Status set_process_environment() override {
    const std::optional<std::size_t> threads = thread_count();
    // An uncountable process prints "unknown", which fails the test that looks for threads=1
    // instead of passing unnoticed.
    std::fprintf(stderr, "environment set with threads=%s\n",
                 threads ? std::to_string(*threads).c_str() : "unknown");
    return {};
  }
  void add_plugin(PluginRegistration plugin) override {
    // Gives one comma-separated list in order of registration. Settings follow their plugin
    // directly and null ones add nothing, as in opener,dialog,analytics{"app_key":"k"}.
    plugins_ += (plugins_.empty() ? "" : ",") + plugin.identifier;
    if (!plugin.settings.is_null()) plugins_ += plugin.settings.dump();
  }
  void set_setup_hook(SetupHook hook) override { hook_ = std::move(hook); }
  void set_command_handler(AppCommandHandler handler) override { handler_ = std::move(handler); }

  Result<std::unique_ptr<ShellApplication>> build(AppContext context) override {
    // Written before the chosen failure is returned, so the line tells that build was reached, not
    // that it succeeded.
    std::fprintf(stderr, "built window=%s updater=%s\n", context.config.windows.at(0).title.c_str(),
                 context.config.plugins.at("updater").dump().c_str());
    if (!build_error_.empty()) return AppError::message(build_error_);
    return std::unique_ptr<ShellApplication>(new Loop(*this));
  }

 private:
  // Being nested, Loop may read the private members of FakeShell. It keeps a reference, so the
  // shell has to outlive it; run never returns, which keeps the test's local shell alive.
  class Loop : public ShellApplication {
   public:
    explicit Loop(FakeShell& shell) : shell_(shell) {}
    int run_event_loop() override {
      TempDir data;
      TestAppHandle app(data.path());
      // The hook goes first because it registers the state in app that the command on the next
      // line is answered from.
      const Status setup = shell_.hook_(app);
      const CommandReply status = shell_.handler_("workspace_status", CommandPayload::json("{}"), app);
      // One line carries the results of the whole loop, so a test can match several of them, in
      // order, with a single HasSubstr.
      std::fprintf(stderr, "loop ran plugins=[%s] setup=%s app_started=%zu runtime=%s reply=%s\n",
                   shell_.plugins_.c_str(), setup.ok() ? "ok" : setup.error().display().c_str(),
                   app.tracked_events().size(), current_async_runtime() != nullptr ? "entered" : "none",
                   status.json.c_str());
      return shell_.loop_exit_code_;
    }

   private:
    FakeShell& shell_;
  };

  int loop_exit_code_;
  std::string build_error_;
  std::string plugins_;
  SetupHook hook_;
  AppCommandHandler handler_;
};

// Replaces both values that otherwise come from the build, so the outcome does not depend on how
// the tests were built.
StartupSettings settings_with_key(std::string key) {
  StartupSettings settings;
  settings.crash_reports = CrashReportSettings{};  // no endpoint: nothing is sent
  settings.analytics_key = std::move(key);
  return settings;
}

class StartupDeathTest : public ::testing::Test {
 protected:
  // run starts threads and ends its process, so every case gets a child started afresh rather than
  // a fork of the test process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The key is a space, a tab and the ideographic space U+3000, which together count as blank. Exit
// code 7 is neither the 0 of a plain end nor the 101 of a fatal stop, so it can only be the
// loop's.
TEST_F(StartupDeathTest, BlankKeyRunsWithoutAnalyticsAndExitsWithTheLoopsCode) {
  EXPECT_EXIT(
      {
        FakeShell shell(7);
        run(shell, AssetSet(), settings_with_key(" \t\u3000"));
      },
      ::testing::ExitedWithCode(7),
      HasSubstr("loop ran plugins=[opener,dialog,process,updater] setup=ok app_started=0 runtime=none "
                "reply={\"initialized\":false,\"unlocked\":false,\"trusted_device\":false}"));
}

// The spaces around the key matter: trimming decides only whether analytics is on, and the plugin
// receives the key as it was given. app_started=1 shows that the setup hook got the same switch.
TEST_F(StartupDeathTest, KeyTurnsOnTheRuntimeAndTheAnalyticsPluginLastWithTheKeyUnchanged) {
  EXPECT_EXIT(
      {
        FakeShell shell(0);
        run(shell, AssetSet(), settings_with_key(" eu-1234567890 "));
      },
      ::testing::ExitedWithCode(0),
      HasSubstr("plugins=[opener,dialog,process,updater,analytics{\"app_key\":\" eu-1234567890 \"}] setup=ok "
                "app_started=1 runtime=entered"));
}

// A count of 1 is the main thread alone. The line break in the expected text keeps a count such as
// 12 from matching.
TEST_F(StartupDeathTest, TheShellSetsTheEnvironmentBeforeAnyThreadStarts) {
  // With an endpoint and a key, every thread start-up makes would exist
  // from its first steps on: the crash-report sender and the runtime's workers.
  EXPECT_EXIT(
      {
        StartupSettings settings = settings_with_key("eu-1234567890");
        settings.crash_reports.dsn = "http://public@127.0.0.1:9/1";
        FakeShell shell(0);
        run(shell, AssetSet(), settings);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("environment set with threads=1\n"), HasSubstr("loop ran")));
}

TEST_F(StartupDeathTest, ContextIsBuiltOnItsOwnThreadWithAn8MiBStack) {
  EXPECT_EXIT(
      {
        StartupSettings settings = settings_with_key("");
        settings.update_feed.endpoint = "https://feed.example/releases/latest.json";
        settings.update_feed.pubkey = "S0VZ";
        settings.build_context = [](AssetSet assets, const UpdateFeedSettings& feed) {
          // Measured from inside the builder, which runs on the thread in question. The attributes
          // filled in by pthread_getattr_np must be destroyed again, and the 32-byte buffer is
          // more than the 16 bytes a Linux thread name needs.
          pthread_attr_t attributes;
          size_t stack = 0;
          char name[32] = {};
          pthread_getattr_np(pthread_self(), &attributes);
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
          pthread_getname_np(pthread_self(), name, sizeof name);
          std::fprintf(stderr, "context thread %s stack=%zu\n", name, stack);
          // Goes on to the real builder, so the feed set above can be followed into the updater
          // settings that FakeShell prints. The expected stack is 8 * 1024 * 1024 = 8388608 bytes.
          return build_app_context(std::move(assets), feed);
        };
        FakeShell shell(0);
        run(shell, AssetSet(), settings);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("context thread ctx-creation stack=8388608"),
            HasSubstr(
                "built window=Keyloft updater={\"endpoints\":[\"https://feed.example/releases/latest.json\"],"
                "\"pubkey\":\"S0VZ\"}"),
            HasSubstr("loop ran")));
}

TEST_F(StartupDeathTest, AStopWhileTheContextIsBuiltEndsWith101BeforeAnyWindow) {
  EXPECT_EXIT(
      {
        StartupSettings settings = settings_with_key("");
        settings.build_context = [](AssetSet, const UpdateFeedSettings&) -> AppContext {
          // Has to be caught on the context thread itself: an exception leaving a thread's
          // function would call std::terminate, and the process would not end with 101. The lambda
          // names its return type because a body that only throws would be deduced as void.
          throw std::runtime_error("no icon");
        };
        FakeShell shell(0);
        run(shell, AssetSet(), settings);
      },
      ::testing::ExitedWithCode(101),
      AllOf(HasSubstr("creating the generated application context panicked: no icon\n"),
            Not(HasSubstr("built")), Not(HasSubstr("loop ran"))));
}

// The shell's own text follows the prefix as it is, without the Message("...") form that the
// diagnostic texts have.
TEST_F(StartupDeathTest, AShellThatCannotBuildEndsWith101) {
  EXPECT_EXIT(
      {
        FakeShell shell(0, "cannot open display");
        run(shell, AssetSet(), settings_with_key(""));
      },
      ::testing::ExitedWithCode(101),
      AllOf(HasSubstr("running the application failed: cannot open display"), Not(HasSubstr("loop ran"))));
}

TEST(StartupTest, SetupFailureTextWrapsTheHooksError) {
  EXPECT_EQ(setup_failure_text("failed to resolve app data dir: Message(\"HOME is not set\")"),
            "Failed to setup app: error encountered during setup hook: failed to resolve app data dir: "
            "Message(\"HOME is not set\")");
}

// U+00A0 and U+2003 take several bytes in UTF-8, so a byte-by-byte check for ASCII space would
// miss them. One other character, the x in the last line, is enough to turn the switch on.
TEST(StartupTest, AnalyticsSwitchTrimsUnicodeWhiteSpace) {
  EXPECT_FALSE(analytics_switch(""));
  EXPECT_FALSE(analytics_switch(" \t\n\u00a0\u2003"));
  EXPECT_TRUE(analytics_switch("eu-1234567890"));
  EXPECT_TRUE(analytics_switch("\u2003 x \n"));
}

}  // namespace
}  // namespace keyloft
