/*
 * Tests how plugin calls are permitted, routed, parsed and answered, without opening a window. One
 * fixture sends full names through route_plugin_call, with the application's permission table and
 * a plugin that records what reached it. The other asks the event plugin directly, with its
 * subscriptions and deliveries held in memory. The remaining tests cover the timeout of an update
 * check and the arguments of track_event. Replies are mostly flattened to one string, so a single
 * comparison covers success or failure and the exact JSON. The plugins used here answer before the
 * call returns, and the sink depends on that.
 */
#include "shell/channel/shell_plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/app_context.h"
#include "shell/channel/analytics_plugin.h"

namespace keyloft {
namespace {

// What one call answered: "ok VALUE" or "err TEXT"; "none" while unanswered.
struct Answer {
  // Counted apart from the text, because a second reply would overwrite the first and go
  // unnoticed.
  int replies = 0;
  std::string text = "none";
};

// The sink holds a reference, so the Answer must outlive every copy of it.
ReplySink sink_into(Answer& answer) {
  return [&answer](CommandReply reply) {
    ++answer.replies;
    // The reply's json is already JSON text, so strings keep their quotes: a success with the
    // string ran reads ok "ran".
    answer.text = (reply.ok ? "ok " : "err ") + reply.json;
  };
}

// Balanced brackets, so that depth is the only thing a reader can object to: nested(2) gives [[]].
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A plugin that takes one command and tells which it ran.
class RecordingPlugin : public SyncShellPlugin {
 public:
  explicit RecordingPlugin(std::string command) : command_(std::move(command)) {}
  std::optional<CommandReply> answer_now(std::string_view command, std::string_view args_json) override {
    // No value makes handle() return false with the sink untouched, which leaves the router to
    // send the "not found" reply.
    if (command != command_) return std::nullopt;
    // Recorded after the name check, so an entry proves that the call passed both the permission
    // table and the command match.
    ran.push_back(std::string(command) + " " + std::string(args_json));
    return plugin_success("ran");
  }
  std::vector<std::string> ran;

 private:
  std::string command_;
};

class PluginRouterTest : public ::testing::Test {
 protected:
  PluginRouterTest() {
    auto process = std::make_unique<RecordingPlugin>("restart");
    // Taken before the move below empties the local pointer. The map owns the plugin from then on,
    // so process_ is valid as long as plugins_ keeps that entry.
    process_ = process.get();
    plugins_.emplace("process", std::move(process));
    plugins_.emplace("app", std::make_unique<AppInfoPlugin>(context_));
  }

  Answer call(std::string_view name, std::string_view args = "{}",
              PluginCallOrigin origin = {kMainWindowLabel, true}) {
    // A local is enough because both registered plugins are synchronous; one that answered later
    // would write through a dangling reference.
    Answer answer;
    route_plugin_call(name, args, origin, context_.permissions, plugins_, sink_into(answer));
    return answer;
  }

  // Declared before plugins_, so the permissions and the plugin map are both ready when the
  // constructor body registers the plugins.
  AppContext context_ = build_app_context(AssetSet(), {});
  PluginMap plugins_;
  RecordingPlugin* process_ = nullptr;
};

TEST_F(PluginRouterTest, RunsAGrantedCommandOnlyAndAnswersEveryCallOnce) {
  const struct {
    const char* name;
    PluginCallOrigin origin;
    std::string answer;
  } cases[] = {
      {"process:restart", {"main", true}, R"(ok "ran")"},
      {"app:version", {"main", true}, R"(ok "2.0.1")"},
      // Granted, but the plugin has no such command, or no plugin is registered.
      {"app:bundle_type", {"main", true}, R"(err "Command app:bundle_type not found")"},
      {"window:title", {"main", true}, R"(err "Command window:title not found")"},
      // Not granted: refused before any plugin sees it.
      {"process:exit", {"main", true}, R"(err "Command process:exit not allowed by ACL")"},
      {"process:restart", {"other", true}, R"(err "Command process:restart not allowed by ACL")"},
      {"process:restart", {"main", false}, R"(err "Command process:restart not allowed by ACL")"},
      {"no_plugin:call", {"main", true}, R"(err "Command no_plugin:call not found")"},
      {"process", {"main", true}, R"(err "Command process not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.name, "{}", c.origin);
    EXPECT_EQ(answer.replies, 1) << c.name;
    EXPECT_EQ(answer.text, c.answer) << c.name << " from " << c.origin.window_label;
  }
  // Three cases name process:restart, yet one entry is expected: the calls from the window "other"
  // and from the origin marked false were stopped before the plugin ran.
  EXPECT_EQ(process_->ran, std::vector<std::string>{"restart {}"});
}

class EventPluginTest : public ::testing::Test {
 protected:
  // A command the plugin lacks gives "unknown", which keeps it apart from a known command that
  // refuses its arguments.
  std::string answer(std::string_view command, std::string_view args) {
    std::optional<CommandReply> reply = plugin_.answer_now(command, args);
    if (!reply) return "unknown";
    return (reply->ok ? "ok " : "err ") + reply->json;
  }

  // The plugin keeps a reference to the subscriptions and its callback appends to delivered_, so
  // both are declared before it and destroyed after it.
  EventSubscriptions subscriptions_;
  std::vector<std::string> delivered_;
  EventPlugin plugin_{subscriptions_, [this](const std::string& event, const std::string& payload) {
                        delivered_.push_back(event + " " + payload);
                      }};
};

TEST_F(EventPluginTest, SubscribesAndHandsEventsForTheMainWindowOn) {
  // Ids start at 1 in a fresh EventSubscriptions, and the unlisten call below relies on that
  // number.
  EXPECT_EQ(answer("listen", R"({"event":"e"})"), "ok 1");
  EXPECT_TRUE(subscriptions_.has_listener("e"));
  EXPECT_EQ(answer("emit", R"({"event":"e","payload":{"b":[1,2.5],"a":"x"}})"), "ok null");
  EXPECT_EQ(answer("emit", R"({"event":"e"})"), "ok null");
  EXPECT_EQ(answer("emit_to", R"({"target":"main","event":"e","payload":2})"), "ok null");
  EXPECT_EQ(
      answer("emit_to", R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"e","payload":3})"),
      "ok null");
  // A target without listeners still answers ok; what shows the difference is that "e 4" is
  // missing from the deliveries checked below.
  EXPECT_EQ(answer("emit_to", R"({"target":"other","event":"e","payload":4})"), "ok null");
  EXPECT_EQ(answer("unlisten", R"({"event":"e","eventId":1})"), "ok null");
  EXPECT_FALSE(subscriptions_.has_listener("e"));
  EXPECT_EQ(answer("nope", "{}"), "unknown");
  // The first payload went in with b before a and comes out with its keys sorted, while the emit
  // without a payload delivers null.
  EXPECT_EQ(delivered_, (std::vector<std::string>{R"(e {"a":"x","b":[1,2.5]})", "e null", "e 2", "e 3"}));
}

TEST_F(EventPluginTest, RefusesBadArgumentsWithTheCommandReadersTexts) {
  const struct {
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"listen", "{}",
       R"(err "invalid args `event` for command `listen`: command listen missing required key event")"},
      {"listen", R"({"event":"a","event":"b"})",
       R"(err "invalid args `event` for command `listen`: duplicate field `event`")"},
      {"listen", R"({"event":null})",
       R"(err "invalid args `event` for command `listen`: invalid type: null, expected a string")"},
      {"unlisten", R"({"event":"e"})",
       R"(err "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId")"},
      {"unlisten", R"({"event":"e","eventId":"1"})",
       R"(err "invalid args `eventId` for command `unlisten`: invalid type: string, expected i64")"},
      {"emit_to", R"({"target":{"kind":"Any"},"event":"e"})",
       R"(err "invalid args `target` for command `emit_to`: missing field `label`")"},
      {"emit_to", R"({"target":5,"event":"e"})",
       R"(err "invalid args `target` for command `emit_to`: invalid type: integer `5`, expected a string")"},
      {"emit", "not json",
       R"(err "invalid args `event` for command `emit`: expected value at line 1 column 2")"},
      // A payload nested past the reader's limit is refused before anything
      // copies or writes it, whatever its depth.
      {"emit", R"({"event":"e","payload":)" + nested(100'000) + "}",
       R"(err "invalid args `event` for command `emit`: recursion limit exceeded at line 1 column 151")"},
  };
  // The label is cut to 60 characters because one case carries 200,000 brackets.
  for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), c.answer) << c.args.substr(0, 60);
  EXPECT_TRUE(delivered_.empty());
  // The deepest payload the reader takes is handed on whole.
  EXPECT_EQ(answer("emit", R"({"event":"e","payload":)" + nested(kMaxJsonNesting - 1) + "}"), "ok null");
  EXPECT_EQ(delivered_, std::vector<std::string>{"e " + nested(kMaxJsonNesting - 1)});
}

// Zero and -1 are valid integers and fail the later range check, while "2500" in quotes already
// fails on its type; hence the two different texts. A null timeout counts as absent, unlike the
// null event that listen refuses.
TEST(UpdaterCheckArguments, TakesAPositiveTimeoutAndRefusesAnyOtherShapeWithTheReadersTexts) {
  const struct {
    std::string args;
    std::string answer;  // the limit in milliseconds, or the failure text
  } cases[] = {
      {"{}", "30000"},
      {R"({"timeout":null})", "30000"},
      {R"({"timeout":2500,"other":true})", "2500"},
      // Arguments that are not an object give no limit to take: refused, not
      // taken for a call that asks for the default.
      {"5", "invalid args `timeout` for command `check`: invalid type: integer `5`, expected a map"},
      {"[2500]", "invalid args `timeout` for command `check`: invalid type: sequence, expected a map"},
      {R"("2500")", "invalid args `timeout` for command `check`: invalid type: string, expected a map"},
      {"null", "invalid args `timeout` for command `check`: invalid type: null, expected a map"},
      {"not json", "invalid args `timeout` for command `check`: expected value at line 1 column 2"},
      {R"({"timeout":0})",
       "invalid args `timeout` for command `check`: expected a positive number of milliseconds"},
      {R"({"timeout":-1})",
       "invalid args `timeout` for command `check`: expected a positive number of milliseconds"},
      {R"({"timeout":"2500"})",
       "invalid args `timeout` for command `check`: invalid type: string, expected i64"},
      {R"({"timeout":1,"timeout":2})",
       "invalid args `timeout` for command `check`: duplicate field `timeout`"},
  };
  for (const auto& c : cases) {
    // The reader is given the name without its plugin prefix, so the failure texts say `check`.
    CommandArguments args("check", CommandPayload::json(c.args));
    Result<std::chrono::milliseconds> limit = read_update_check_limit(args);
    // Folds both outcomes into one string: a limit of 2500 ms becomes "2500", a failure its
    // display text.
    EXPECT_EQ(limit.ok() ? std::to_string(limit->count()) : limit.error().display(), c.answer) << c.args;
  }
  // A bytes payload has no keys to look up, and it must be refused rather than read as a missing
  // timeout that gets the default.
  CommandArguments raw("check", CommandPayload::raw_bytes());
  EXPECT_EQ(
      read_update_check_limit(raw).error().display(),
      "invalid args `timeout` for command `check`: command check expected a value for key timeout but the "
      "IPC call used a bytes payload");
}

TEST(AnalyticsPlugin, QueuesAnEventWithObjectPropsAndRefusesAnyOtherShape) {
  AnalyticsClientOptions options;  // no endpoint: events are dropped, never sent
  options.app_key = "key";
  AnalyticsClient client(options);
  AnalyticsPlugin plugin(client);
  auto answer = [&](std::string_view args) {
    std::optional<CommandReply> reply = plugin.answer_now("track_event", args);
    // Dereferenced unchecked because track_event is a command the plugin knows; the unknown name
    // is tried separately at the end.
    return (reply->ok ? "ok " : "err ") + reply->json;
  };
  EXPECT_EQ(answer(R"({"name":"app_started"})"), "ok null");
  EXPECT_EQ(answer(R"({"name":"app_started","props":null})"), "ok null");
  EXPECT_EQ(answer(R"({"name":"import","props":{"files":3,"nested":[[{}]]}})"), "ok null");
  EXPECT_EQ(
      answer(R"({"name":"import","props":[1]})"),
      R"(err "invalid args `props` for command `track_event`: invalid type: sequence, expected a map")");
  EXPECT_EQ(
      answer(R"({"props":{}})"),
      R"(err "invalid args `name` for command `track_event`: command track_event missing required key name")");
  // The error names `name`, the first argument read, though the fault lies in props, since the
  // whole text is parsed at that point. The depth matches the emit case: 28 characters and two
  // open objects precede the brackets here, 23 and one there, so 2 + 155 - 28 and 1 + 151 - 23
  // both give level 129.
  EXPECT_EQ(
      answer(R"({"name":"deep","props":{"p":)" + nested(100'000) + "}}"),
      R"(err "invalid args `name` for command `track_event`: recursion limit exceeded at line 1 column 155")");
  EXPECT_FALSE(plugin.answer_now("other", "{}"));
}

}  // namespace
}  // namespace keyloft
