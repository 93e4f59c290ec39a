/*
 * Checks the crash-report settings, the scrubbing and the delivery, first by direct calls and then
 * by crashing real processes. The direct tests set variables through ScopedEnv and compare the
 * resolved options or the scrubbed JSON. The delivery tests start a probe program with run_probe,
 * let it die, and read what reached a loopback collector through parse_envelope. The environment
 * is shared by the whole process, so a ScopedEnv must outlive the calls that depend on it. Once
 * the probe has started, run_probe returns only after it has ended, so the tests look for its
 * report without further waiting.
 */
#include "monitoring/crash_reporting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/fatal_stop.h"
#include "support/loopback_http_server.h"

namespace keyloft {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Every variable the client reads; tests start from all of them unset.
const char* const kCrashVariables[] = {"SENTRY_DSN", "SENTRY_RELEASE", "SENTRY_ENVIRONMENT", "HTTP_PROXY",
                                       "http_proxy", "HTTPS_PROXY",    "https_proxy",        "NO_PROXY",
                                       "no_proxy",   "ALL_PROXY",      "all_proxy"};

// Sets (or, with nullopt, unsets) variables for one test and puts the old
// values back afterwards.
class ScopedEnv {
 public:
  // Works in three passes: save, clear, set. Saving has to finish before the first unsetenv, or
  // the destructor would put back the cleared state instead of the one found at the start. Names
  // outside kCrashVariables, such as KEYLOFT_TEST_SETTING, are saved as well.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : kCrashVariables) remember(name);
    for (const auto& [name, value] : values) remember(name);
    // Clearing the known names keeps a proxy or endpoint set on the developer's machine from
    // changing a result; a test sees just the ones it lists.
    for (const char* name : kCrashVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Also runs when a failed ASSERT leaves the test early. A variable that was unset is unset again
  // rather than set to an empty string, because env_or_builtin treats the two differently.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    // A name such as SENTRY_DSN can come from both passes of the constructor; the first value
    // saved is the one kept.
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after the setenv and unsetenv calls that follow.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  // Old values by name; nullopt marks a variable that was not set at all.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(EnvOrBuiltin, VariableBuiltInAndBlank) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> built_in;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://k@h/1", "built-in", "https://k@h/1"},
      {"  spaced  ", "built-in", "  spaced  "},  // kept untrimmed
      {"", "built-in", std::nullopt},            // blank: absent, no fall-back
      {" \t\n", "built-in", std::nullopt},
      {"\u3000\u00a0\u2028", "built-in", std::nullopt},  // Unicode white space
      {"\xff\xfe", "built-in", "built-in"},              // not UTF-8: as if unset
      {std::nullopt, "built-in", "built-in"},
      {std::nullopt, " ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the variable is back in its old state before the next case sets
    // it.
    ScopedEnv env({{"KEYLOFT_TEST_SETTING", c.variable}});
    EXPECT_EQ(env_or_builtin("KEYLOFT_TEST_SETTING", c.built_in), c.expected)
        << "variable: " << c.variable.value_or("(unset)");
  }
}

TEST(CrashReportOptions, ResolvesVariablesOverBuiltIns) {
  // The built-in release has a "v" before its number and the package release has none, so the
  // expected text shows which of the two was used.
  const CrashReportSettings built_in{"https://builtin@o1.example.com/9", "keyloft-app@v2.0.1", "production"};
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    CrashReportSettings built_in;
    std::optional<std::string> envelope_url;
    std::string release;
    std::string environment;
  };
  const Case cases[] = {
      {{}, built_in, "https://o1.example.com/api/9/envelope/", "keyloft-app@v2.0.1", "production"},
      {{{"SENTRY_DSN", "http://k@127.0.0.1:5/3"}},
       built_in,
       "http://127.0.0.1:5/api/3/envelope/",
       "keyloft-app@v2.0.1",
       "production"},
      {{{"SENTRY_DSN", "  "}}, built_in, std::nullopt, "keyloft-app@v2.0.1", "production"},
      {{{"SENTRY_DSN", "not a dsn"}}, built_in, std::nullopt, "keyloft-app@v2.0.1", "production"},
      {{{"SENTRY_RELEASE", " "}, {"SENTRY_ENVIRONMENT", ""}},
       built_in,
       "https://o1.example.com/api/9/envelope/",
       "keyloft-app@2.0.1",
       "production"},
      {{{"SENTRY_RELEASE", " r-1 "}, {"SENTRY_ENVIRONMENT", "staging "}},
       built_in,
       "https://o1.example.com/api/9/envelope/",
       " r-1 ",
       "staging "},
      {{}, CrashReportSettings{"", "", ""}, std::nullopt, "keyloft-app@2.0.1", "production"},
      {{}, CrashReportSettings{"", "rel", "env"}, std::nullopt, "rel", "env"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env);
    const CrashReportOptions options = resolve_crash_report_options(c.built_in);
    // Ends the test on a mismatch, because the comparison below dereferences both optionals once
    // options.dsn is set.
    ASSERT_EQ(options.dsn.has_value(), c.envelope_url.has_value()) << c.release;
    if (options.dsn) {
      EXPECT_EQ(options.dsn->envelope_url(), *c.envelope_url);
    }
    EXPECT_EQ(options.release, c.release);
    EXPECT_EQ(options.environment, c.environment);
  }
}

TEST(CrashReportOptions, ProxyVariablesInOrder) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string http_proxy;
    std::string https_proxy;
  };
  // The fall-back runs one way only: http_proxy alone fills both results, while https_proxy alone,
  // in the last case, leaves the http proxy empty.
  const Case cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}}, "http://a:1", "http://a:1"},
      {{{"http_proxy", "http://b:1"}}, "http://b:1", "http://b:1"},
      {{{"HTTP_PROXY", " "}, {"http_proxy", "http://b:1"}}, "http://b:1", "http://b:1"},
      {{{"HTTP_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://c:1"}, {"https_proxy", "http://d:1"}},
       "http://a:1",
       "http://c:1"},
      {{{"https_proxy", "http://d:1"}}, "", "http://d:1"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env);
    // Three blank settings suffice, as the proxies come from variables and have no built-in value.
    const CrashReportOptions options = resolve_crash_report_options({"", "", ""});
    EXPECT_EQ(options.http_proxy, c.http_proxy);
    EXPECT_EQ(options.https_proxy, c.https_proxy);
  }
}

TEST(ScrubCrashEvent, RedactsStripsAndTags) {
  // The exception list holds an item with type, module and value, one without a value, and one
  // whose address is followed by a full stop.
  const json event = {
      {"message", "boom: API_KEY=abc123 at /home/alice/p/.env"},
      {"exception",
       {{"values",
         {{{"type", "std::runtime_error"},
           {"module", "core"},
           {"value", "open C:\\Users\\alice\\.env failed"}},
          {{"type", "panic"}},
          {{"type", "x"}, {"value", "see https://k@o1.example.com/42."}}}}}},
      {"user", {{"id", "u1"}, {"ip_address", "10.0.0.1"}}},
      {"request", {{"url", "https://x"}}},
      {"extra", {{"token", "t"}}},
      {"tags", {{"platform", "frontend"}, {"operation", "unlock"}}},
      {"breadcrumbs", {{"values", {{{"message", "PASS_KEY=1"}}}}}},
      {"release", "r"},
  };
  // The hook takes its event by value, so the original stays intact and can serve as the reference
  // for the members that must not change.
  const json scrubbed = scrub_crash_event(event);
  EXPECT_EQ(scrubbed["message"], "boom: API_KEY=[REDACTED] at [REDACTED_PATH]");
  const json& values = scrubbed["exception"]["values"];
  EXPECT_EQ(
      values[0],
      (json{{"type", "std::runtime_error"}, {"module", "core"}, {"value", "open [REDACTED_PATH] failed"}}));
  // An item without a value must not gain one; the scrubber looks it up with find, which does not
  // insert.
  EXPECT_EQ(values[1], (json{{"type", "panic"}}));
  // The full stop after the address belongs to the sentence and has to survive the replacement.
  EXPECT_EQ(values[2]["value"], "see [REDACTED_DSN].");
  EXPECT_FALSE(scrubbed.contains("user"));
  EXPECT_FALSE(scrubbed.contains("request"));
  EXPECT_EQ(scrubbed["extra"], json::object());
  // The platform tag was "frontend" and is overwritten, while the operation tag next to it is
  // kept.
  EXPECT_EQ(scrubbed["tags"], (json{{"platform", "native"}, {"operation", "unlock"}}));
  // Everything else goes out as it was.
  EXPECT_EQ(scrubbed["breadcrumbs"], event["breadcrumbs"]);
  EXPECT_EQ(scrubbed["release"], "r");
}

TEST(ScrubCrashEvent, BareEventStillStrippedAndTagged) {
  // With no message, exception or tags in the event, both lookups find nothing, and extra and tags
  // are created from scratch.
  const json scrubbed = scrub_crash_event(json{{"user", {{"id", "u"}}}, {"level", "fatal"}});
  EXPECT_EQ(scrubbed,
            (json{{"level", "fatal"}, {"extra", json::object()}, {"tags", {{"platform", "native"}}}}));
  // The record form of a message is redacted too.
  const json record = scrub_crash_event(json{{"message", {{"formatted", "DB_PASSWORD=x"}, {"params", {1}}}}});
  EXPECT_EQ(record["message"], (json{{"formatted", "DB_PASSWORD=[REDACTED]"}, {"params", {1}}}));
}

TEST(CrashReportSettings, BuiltInsOfThisBuild) {
  const CrashReportSettings settings = built_in_crash_report_settings();
  // Compared with the same build macros that the function reads, so the test holds whatever
  // endpoint a build sets.
  EXPECT_EQ(settings.dsn, KEYLOFT_SENTRY_DSN);
  EXPECT_EQ(settings.release, KEYLOFT_SENTRY_RELEASE);
  EXPECT_EQ(settings.environment, KEYLOFT_SENTRY_ENVIRONMENT);
  EXPECT_EQ(settings.shutdown_timeout, std::chrono::seconds(2));
}

TEST(CrashReportGuard, InstallsAndRestoresTheTerminateHandler) {
  // The terminate handler belongs to the whole process, so it is noted before the client is
  // installed and compared again once the guard is gone.
  const std::terminate_handler before = std::get_terminate();
  {
    // Locals are destroyed in reverse order: the guard goes first, while the variables and the
    // collector it was set up with still exist.
    LoopbackHttpServer collector;
    ScopedEnv env({{"SENTRY_DSN", "http://public@127.0.0.1:" + std::to_string(collector.port()) + "/42"}});
    CrashReportGuard guard = init_crash_reporting({"", "", ""});
    EXPECT_TRUE(guard.sends_reports());
    EXPECT_NE(std::get_terminate(), before);
  }
  EXPECT_EQ(std::get_terminate(), before);
  // An empty map still clears the known variables, so with blank built-ins there is no endpoint
  // left to send to.
  ScopedEnv env({});
  CrashReportGuard inert = init_crash_reporting({"", "", ""});
  EXPECT_FALSE(inert.sends_reports());
}

// ---- Crashes of a real process, delivered to a loopback collector ----

constexpr char kSecretText[] =
    "failed: API_KEY = abc123, see https://abc123@o1.ingest.example.com/42. "
    "open C:\\Users\\alice\\proj\\.env and /home/alice/proj/.env";
// The blanks around the equals sign go too: "API_KEY = abc123" becomes "API_KEY=[REDACTED]". The
// comma and the full stop that follow the secrets stay.
constexpr char kRedactedText[] =
    "failed: API_KEY=[REDACTED], see [REDACTED_DSN]. open [REDACTED_PATH] and [REDACTED_PATH]";

// The status is the raw value from waitpid, to be read with WIFEXITED and its relatives, not an
// exit code. It stays 0 when the probe could not be started, which run_probe reports as a test
// failure.
struct ChildResult {
  int status = 0;
  std::string stderr_text;
};

// Runs keyloft-crash-probe with `args`, its environment being this one's
// without the crash variables, plus `env`. A fresh process rather than a
// fork: a fork of this threaded process may inherit a held allocator lock.
ChildResult run_probe(const std::map<std::string, std::optional<std::string>>& env,
                      const std::vector<std::string>& args) {
  const std::string program = std::string(KEYLOFT_BINARY_DIR) + "/keyloft-crash-probe";
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // For an entry without "=", find gives npos and substr takes the whole entry as the name.
    const std::string_view name = text.substr(0, text.find('='));
    // Names the caller sets are skipped here and added below, so the child does not get two
    // entries for one name. A name mapped to nullopt is skipped and not added, which leaves it
    // unset in the child.
    bool crash_variable = env.count(std::string(name)) != 0;
    for (const char* known : kCrashVariables) crash_variable = crash_variable || name == known;
    if (!crash_variable) env_texts.emplace_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) env_texts.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of env_texts, so that vector must not change until the
  // spawn call is done; growing it would move the strings and leave the pointers dangling.
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  // A report on a busy machine may need more than the program's 2 seconds.
  std::vector<std::string> arg_texts = {program, "--shutdown-timeout-ms", "20000"};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Filled once arg_texts is complete, for the same reason as envp. Both arrays end with a null
  // pointer, which is how posix_spawn finds their end.
  for (std::string& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  ChildResult result;
  int pipe_fds[2];
  // The close-on-exec flag keeps the two original descriptors out of the child. The copy that
  // adddup2 makes on standard error does not carry the flag, so that one stays open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, and pid is meaningful
  // only when it returns 0.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program << " (build the whole project first)";
    return result;
  }
  char chunk[4096];
  ssize_t n = 0;
  // The loop ends at end of file, which needs each write end closed: this process has just closed
  // its own, and the child's goes at the latest when it ends. Reading before waitpid matters, as a
  // child that writes more than the pipe holds would otherwise block while this process waits for
  // it.
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0)
    result.stderr_text.append(chunk, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  // Collects the ended child so that it does not remain as a zombie, and fills in the status the
  // tests examine.
  EXPECT_EQ(::waitpid(pid, &result.status, 0), pid);
  return result;
}

// WTERMSIG means something only for a process ended by a signal, so WIFSIGNALED is asked first. A
// normal exit gives false whatever its code.
bool ended_by_abort(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

// One body with a single item, cut into its lines. The payload is kept as raw text beside the
// parsed event because the length in the item header is checked against its bytes, and dumping the
// JSON again could give another size.
struct Envelope {
  json header;
  json item_header;
  std::string payload;
  json event;
};

// Cuts the body at its first two line breaks. For the body {}, {}, {} with a break after each,
// first is 2 and second is 5, so the item header is the 2 characters from 3 and the payload starts
// at 6. Malformed JSON makes json::parse throw, which fails the test.
Envelope parse_envelope(const std::string& body) {
  Envelope envelope;
  const size_t first = body.find('\n');
  const size_t second = body.find('\n', first + 1);
  envelope.header = json::parse(body.substr(0, first));
  envelope.item_header = json::parse(body.substr(first + 1, second - first - 1));
  envelope.payload = body.substr(second + 1);
  // The closing line break is not counted in the item's length, so it is removed before the sizes
  // are compared.
  if (!envelope.payload.empty() && envelope.payload.back() == '\n') envelope.payload.pop_back();
  envelope.event = json::parse(envelope.payload);
  return envelope;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own collector
// and its request count can be checked from zero.
class CrashDelivery : public ::testing::Test {
 protected:
  // The parts of this address return in the checks: "public" as sentry_key=public and "42" in the
  // target /api/42/envelope/.
  std::string collector_dsn() const {
    return "http://public@127.0.0.1:" + std::to_string(collector_.port()) + "/42";
  }

  LoopbackHttpServer collector_;
};

TEST_F(CrashDelivery, EachKindOfStopSendsOneRedactedEvent) {
  struct Case {
    const char* kind;
    bool aborts;  // else exits with the fatal-stop code
    const char* exception_type;
    const char* mechanism;
    bool value_is_text;
  };
  // The second kind stops without an exception, so the text passed to the probe is not its value
  // and a fixed sentence is expected instead.
  const Case cases[] = {
      {"uncaught-on-thread", true, "std::runtime_error", "terminate", true},
      {"terminate-on-main", true, "terminate", "terminate", false},
      {"fatal-stop-on-thread", false, "panic", "fatal_stop", true},
  };
  // The cases share one collector, which keeps its requests, so the expected count grows by one
  // per case and the newest request is the last.
  size_t expected_requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ChildResult child = run_probe({{"SENTRY_DSN", collector_dsn()}}, {c.kind, kSecretText});
    if (c.aborts) {
      EXPECT_TRUE(ended_by_abort(child.status)) << child.status;
    } else {
      // WEXITSTATUS is valid only after a normal exit, hence the order of the two conditions.
      EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == kFatalStopExitCode) << child.status;
    }
    // The report went out before the process ended.
    ++expected_requests;
    // Ends the test on a mismatch, since back() needs at least one request and an older one would
    // belong to the previous case.
    ASSERT_EQ(collector_.request_count(), expected_requests);
    const LoopbackHttpServer::Request request = collector_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_NE(request.header("X-Sentry-Auth").find("sentry_key=public"), std::string::npos);

    const Envelope envelope = parse_envelope(request.body);
    const json& event = envelope.event;
    EXPECT_EQ(envelope.header["event_id"], event["event_id"]);
    EXPECT_EQ(envelope.item_header["type"], "event");
    EXPECT_EQ(envelope.item_header["length"], envelope.payload.size());
    // The probe gets no release or environment variable, so this is the built-in release,
    // recognisable by its "v".
    EXPECT_EQ(event["release"], "keyloft-app@v2.0.1");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["platform"], "native");
    // The top-level platform above is a separate member; scrub_crash_event sets only this tag.
    EXPECT_EQ(event["tags"]["platform"], "native");
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("request"));
    EXPECT_EQ(event["extra"], json::object());
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.exception_type);
    EXPECT_EQ(exception["mechanism"]["type"], c.mechanism);
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    // What the service needs to place the stack: the program among the
    // modules with its build id, the thread that stopped, and the system.
    const json& images = event["debug_meta"]["images"];
    EXPECT_TRUE(std::any_of(images.begin(), images.end(), [](const json& image) {
      return image["code_file"].get<std::string>().ends_with("/keyloft-crash-probe") &&
             image["debug_id"].is_string() && image["code_id"].is_string();
    })) << images.dump();
    EXPECT_EQ(event["threads"]["values"][0]["crashed"], true);
    EXPECT_TRUE(event["threads"]["values"][0]["id"].is_number_integer());
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    EXPECT_TRUE(event["contexts"]["os"]["kernel_version"].is_string());
    EXPECT_EQ(event["contexts"]["runtime"]["name"], "glibc");
    if (c.value_is_text) {
      EXPECT_EQ(exception["value"], kRedactedText);
      // The message is searched rather than compared, which leaves room for other text around the
      // redacted part.
      EXPECT_NE(event["message"].get<std::string>().find(kRedactedText), std::string::npos);
    } else {
      EXPECT_EQ(exception["value"], "terminate called without an active exception");
    }
    // Neither the report nor the line on standard error holds the originals.
    for (const char* secret : {"abc123", "alice"}) {
      // Both words occur in kSecretText, abc123 as the key's value and again in the address, alice
      // in the two paths. The whole body is searched, so a copy outside the exception would be
      // found too.
      EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
      EXPECT_EQ(child.stderr_text.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(CrashDelivery, BlankReleaseGivesThePackageRelease) {
  const ChildResult child =
      run_probe({{"SENTRY_DSN", collector_dsn()}, {"SENTRY_RELEASE", " "}}, {"uncaught-on-thread", "x"});
  EXPECT_TRUE(ended_by_abort(child.status));
  ASSERT_EQ(collector_.request_count(), 1u);
  // The blank variable becomes nullopt in env_or_builtin and the package release steps in, without
  // the "v" of the built-in one.
  EXPECT_EQ(parse_envelope(collector_.requests()[0].body).event["release"], "keyloft-app@2.0.1");
}

TEST_F(CrashDelivery, BlankDsnSendsNothingAndUnsetUsesTheBuiltIn) {
  // Both runs pass the collector's address with --dsn, so zero requests here come from the blank
  // variable and not from a bad address; the second run shows that the address works.
  const ChildResult blank =
      run_probe({{"SENTRY_DSN", "  "}}, {"--dsn", collector_dsn(), "uncaught-on-thread", "blank"});
  // The stop still passes through the inert client to the usual ending.
  EXPECT_TRUE(ended_by_abort(blank.status));
  EXPECT_NE(blank.stderr_text.find("what():  blank"), std::string::npos) << blank.stderr_text;
  EXPECT_EQ(collector_.request_count(), 0u);

  const ChildResult unset = run_probe({}, {"--dsn", collector_dsn(), "uncaught-on-thread", "unset"});
  EXPECT_TRUE(ended_by_abort(unset.status));
  // One in total for both runs, as the first sent nothing.
  ASSERT_EQ(collector_.request_count(), 1u);
  EXPECT_EQ(parse_envelope(collector_.requests()[0].body).event["exception"]["values"][0]["value"], "unset");
}

TEST_F(CrashDelivery, GoesThroughTheHttpProxy) {
  // Nothing listens at the DSN's port: the report arrives only through the proxy.
  const ChildResult child =
      run_probe({{"SENTRY_DSN", "http://public@127.0.0.1:9/42"}, {"HTTP_PROXY", collector_.base_url()}},
                {"uncaught-on-thread", "proxied"});
  EXPECT_TRUE(ended_by_abort(child.status));
  ASSERT_EQ(collector_.request_count(), 1u);
  // A plain HTTP request to a proxy names the full address in its request line, so the target
  // holds host and port and not just the path.
  EXPECT_EQ(collector_.requests()[0].target, "http://127.0.0.1:9/api/42/envelope/");
}

// No secret that a command holds, in its buffers or its own copies, reaches
// the report of a crash in the middle of its work.
TEST_F(CrashDelivery, SecretsInMemoryStayOutOfTheReport) {
  const std::string passphrase = "Tr0ub4dor-3-workspace-passphrase";
  const std::string revealed = "sk_live_51HrevealedValue9f";
  // Each secret is passed twice, after --hold and inside the exception's text, so one report
  // covers both ways it could get out.
  const ChildResult child =
      run_probe({{"SENTRY_DSN", collector_dsn()}},
                {"--hold", passphrase, "--hold", revealed, "uncaught-on-thread",
                 "update failed: STRIPE_TOKEN=" + revealed + " UNLOCK_PASSWORD=" + passphrase});
  EXPECT_TRUE(ended_by_abort(child.status));
  ASSERT_EQ(collector_.request_count(), 1u);
  const std::string body = collector_.requests()[0].body;
  // Searches the raw body instead of chosen members, so the envelope's headers are covered as
  // well.
  EXPECT_EQ(body.find(passphrase), std::string::npos);
  EXPECT_EQ(body.find(revealed), std::string::npos);
  EXPECT_EQ(child.stderr_text.find(passphrase), std::string::npos);
  EXPECT_EQ(child.stderr_text.find(revealed), std::string::npos);
  EXPECT_EQ(parse_envelope(body).event["exception"]["values"][0]["value"],
            "update failed: STRIPE_TOKEN=[REDACTED] UNLOCK_PASSWORD=[REDACTED]");
}

}  // namespace
}  // namespace keyloft
