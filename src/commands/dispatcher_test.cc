/*
 * Runs small stand-alone commands through dispatch_command against an in-memory database and
 * compares whole reply texts, so a change in the wording or order of failures shows up here. The
 * fixture ties a command table, an app handle and one AppState together. That state lasts for a
 * whole test, so an unlocked workspace or a poisoned lock carries over to later calls in the same
 * test but not to other tests. The last two tests use CommandArguments and CommandTable directly,
 * without a dispatch.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shared/app_state.h"
#include "support/memory_database.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

using nlohmann::ordered_json;

struct UpdateEnvValueRequest {
  std::string entry_id;
  SecretBuffer value;
};
// The field order is also the order of the record's array form: `["e1","v"]` reads as entry_id
// "e1" and value "v". The name given here appears in the expected failure texts, so renaming it
// breaks those cases.
constexpr auto json_layout(std::type_identity<UpdateEnvValueRequest>) {
  using R = UpdateEnvValueRequest;
  return json_record<R>("UpdateEnvValueRequest", json_field("entry_id", &R::entry_id),
                        json_field("value", &R::value));
}

// Commands shaped like the application's: state first, then the arguments,
// then the workspace key where the command needs it.
CommandTable test_commands() {
  CommandTable table;
  table.add("get_project_detail", [](CommandContext& context) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, context.state());
    KL_ASSIGN_OR_RETURN(std::string project_id, context.text("projectId"));
    return ordered_json(project_id);
  });
  table.add("update_env_value", [](CommandContext& context) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, context.state());
    KL_ASSIGN_OR_RETURN(auto request, context.record<UpdateEnvValueRequest>("request"));
    // The key itself is not used. Taking it is what makes the command fail while the workspace is
    // locked, after the request has been read.
    KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
    ordered_json reply;
    // Written in the opposite order to the record's fields, so a test can see that the reply keeps
    // the order of insertion.
    reply["value"] = std::string(request.value.view());
    reply["entry_id"] = request.entry_id;
    return reply;
  });
  table.add("compare_snapshots", [](CommandContext& context) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, context.state());
    KL_ASSIGN_OR_RETURN(auto ids, context.text_list("snapshotIds"));
    return ordered_json(ids);
  });
  table.add("analytics_enabled", [](CommandContext&) -> Result<ordered_json> { return ordered_json(false); });
  // Does nothing but take the database lock, which makes it a probe for whether that lock is still
  // usable.
  table.add("list_projects", [](CommandContext& context) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, context.state());
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    return ordered_json::array();
  });
  table.add("stops_holding_the_database", [](CommandContext& context) -> Result<ordered_json> {
    KL_ASSIGN_OR_RETURN(auto state, context.state());
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    // Thrown while `database` is still held, so unwinding releases the lock during an exception
    // and poisons it.
    throw std::runtime_error("broken invariant");
  });
  // Building this value succeeds; the lone 0xFF byte is refused only when the dispatcher writes
  // the reply.
  table.add("replies_bad_text", [](CommandContext&) -> Result<ordered_json> { return ordered_json("\xff"); });
  table.add("fails", [](CommandContext&) -> Result<ordered_json> { return AppError::not_found("project"); });
  return table;
}

// GoogleTest builds a new fixture for each test, so every test starts with a locked workspace, an
// empty reply history and a lock that is not poisoned.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_("/nonexistent") {
    state_ = std::make_shared<AppState>(open_memory_database());
    // Without this registration context.state() fails, and with it the commands here that ask for
    // the state first.
    app_.manage_state(state_);
  }

  // The payload holds only a view of `args`, which is enough because the dispatch has finished
  // before this returns.
  CommandReply call(std::string_view name, std::string_view args) {
    return dispatch_command(table_, name, CommandPayload::json(args), app_);
  }
  // Puts a 32-byte key straight into the state, with no passphrase involved. The test has to call
  // it before any command that takes the key.
  void unlock() {
    auto key = lock_workspace_key(*state_);
    // A failed ASSERT returns from unlock() only; the calling test goes on and would then see the
    // locked reply.
    ASSERT_TRUE(key.ok());
    **key = SecretBuffer(std::string(32, 'k'));
  }

  CommandTable table_ = test_commands();
  TestAppHandle app_;
  std::shared_ptr<AppState> state_;
};

// `json` is the whole reply, so a failure text is expected with its surrounding JSON quotes.
struct ReplyCase {
  std::string name;
  std::string args;
  bool ok;
  std::string json;
};

TEST_F(DispatcherTest, AnswersEachCallOnceWithItsReplyOrFailureText) {
  // The columns can be checked by counting. `{"projectId":` is 13 characters, so the text ends at
  // column 13. `{"projectId":"p1"}` is 18, so the NUL after it is the trailing character at column
  // 19; the explicit length 21 keeps that NUL and the `{}` behind it in the string. In the last
  // case the name's 0xFF byte comes back as U+FFFD, the bytes EF BF BD.
  const std::vector<ReplyCase> cases = {
      {"get_project_detail", R"({"projectId":"p1"})", true, R"("p1")"},
      {"get_project_detail", R"({"other":1,"projectId":"p1"})", true, R"("p1")"},
      {"get_project_detail", "{}", false,
       R"("invalid args `projectId` for command `get_project_detail`: command get_project_detail missing required key projectId")"},
      {"get_project_detail", R"(["p1"])", false,
       R"("invalid args `projectId` for command `get_project_detail`: command get_project_detail missing required key projectId")"},
      {"get_project_detail", R"({"projectId":5})", false,
       R"("invalid args `projectId` for command `get_project_detail`: invalid type: integer `5`, expected a string")"},
      {"get_project_detail", R"({"projectId":"a","projectId":"b"})", false,
       R"("invalid args `projectId` for command `get_project_detail`: duplicate field `projectId`")"},
      {"get_project_detail", R"({"projectId":)", false,
       R"("invalid args `projectId` for command `get_project_detail`: EOF while parsing a value at line 1 column 13")"},
      // Nothing but white space may follow the arguments or come before them.
      {"get_project_detail", std::string("{\"projectId\":\"p1\"}\0{}", 21), false,
       R"("invalid args `projectId` for command `get_project_detail`: trailing characters at line 1 column 19")"},
      {"get_project_detail", "\xEF\xBB\xBF{\"projectId\":\"p1\"}", false,
       R"("invalid args `projectId` for command `get_project_detail`: expected value at line 1 column 1")"},
      // A string in the wrong place is named by its type only: it may be a secret.
      {"update_env_value", R"({"request":"hunter2"})", false,
       R"("invalid args `request` for command `update_env_value`: invalid type: string, expected struct UpdateEnvValueRequest")"},
      {"compare_snapshots", R"({"snapshotIds":["a","b"]})", true, R"(["a","b"])"},
      {"compare_snapshots", R"({"snapshotIds":["a",2]})", false,
       R"("invalid args `snapshotIds` for command `compare_snapshots`: invalid type: integer `2`, expected a string")"},
      {"update_env_value", R"({"request":["e1"]})", false,
       R"("invalid args `request` for command `update_env_value`: invalid length 1, expected struct UpdateEnvValueRequest with 2 elements")"},
      {"update_env_value", R"({"request":{"entry_id":"e1","entry_id":"e2","value":"v"}})", false,
       R"("invalid args `request` for command `update_env_value`: duplicate field `entry_id`")"},
      {"update_env_value", R"({"request":{"entry_id":"e1"}})", false,
       R"("invalid args `request` for command `update_env_value`: missing field `value`")"},
      // Arguments are read before the key, so only a well-formed call meets the lock.
      {"update_env_value", R"({"request":{"entry_id":"e1","value":"v"}})", false, R"("workspace is locked")"},
      {"fails", "{}", false, R"("not found: project")"},
      {"replies_bad_text", "{}", false, R"("JSON error: invalid UTF-8 byte at index 0: 0xFF")"},
      // Names match whole and byte for byte.
      {"get_project_detai", "{}", false, R"("Command get_project_detai not found")"},
      {"Get_project_detail", "{}", false, R"("Command Get_project_detail not found")"},
      {"get_project_detail ", "{}", false, R"("Command get_project_detail  not found")"},
      {"", "{}", false, R"("Command  not found")"},
      {"\xff", "{}", false, "\"Command \xef\xbf\xbd not found\""},
  };
  // All cases share one state. That works because none of them unlocks the workspace or throws
  // while holding a lock; a case that poisoned the database lock would change the answers of later
  // ones that need it.
  for (const ReplyCase& c : cases) {
    CommandReply reply = call(c.name, c.args);
    // The name and arguments are printed because every case fails on the same source line.
    EXPECT_EQ(reply.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(reply.json, c.json) << c.name << " " << c.args;
  }
}

// The refusal names the key that was asked for, since it comes from the read of that key and not
// from the dispatch itself.
TEST_F(DispatcherTest, RawBytePayloadIsRefusedByEveryArgumentReader) {
  CommandReply refused = dispatch_command(table_, "get_project_detail", CommandPayload::raw_bytes(), app_);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.json,
      R"("invalid args `projectId` for command `get_project_detail`: command get_project_detail expected a value for key projectId but the IPC call used a bytes payload")");

  // A command that reads no argument does not look at the payload at all.
  CommandReply answered = dispatch_command(table_, "analytics_enabled", CommandPayload::raw_bytes(), app_);
  EXPECT_TRUE(answered.ok);
  // This "false" is the command's own value; success is told by `ok` alone.
  EXPECT_EQ(answered.json, "false");
}

TEST_F(DispatcherTest, UnlockedCommandGetsItsRecordAndRepliesMembersInOrder) {
  unlock();
  // The raw literal leaves the escapes for the JSON reader to decode. Written back, é appears as
  // its two UTF-8 bytes C3 A9 and the slash stays bare, while the quote, the backslash, U+0001 and
  // the newline are escaped again. The request uses the array form, so this also covers reading a
  // record by position.
  CommandReply reply = call("update_env_value", R"({"request":["e1","caf\u00e9 \"/\\ \u0001\n"]})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "{\"value\":\"caf\xc3\xa9 \\\"/\\\\ \\u0001\\n\",\"entry_id\":\"e1\"}");
}

TEST_F(DispatcherTest, StateThatWasNeverRegisteredFailsBeforeAnyArgument) {
  // Never given a state through manage_state. The payload `{}` lacks projectId as well, so the
  // expected text shows which of the two failures wins.
  TestAppHandle bare("/nonexistent");
  CommandReply reply = dispatch_command(table_, "get_project_detail", CommandPayload::json("{}"), bare);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.json,
      R"("command get_project_detail needs the key `state`, but the application state was never registered")");
}

TEST_F(DispatcherTest, StoppedCommandIsAnsweredAndLeavesItsLockPoisoned) {
  CommandReply stopped = call("stops_holding_the_database", "{}");
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.json, R"("command stops_holding_the_database stopped unexpectedly")");

  // Asked twice to show that the first refusal does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    CommandReply later = call("list_projects", "{}");
    EXPECT_FALSE(later.ok);
    EXPECT_EQ(later.json, R"("database lock poisoned")");
  }
  // Commands that do not take that lock still work.
  EXPECT_TRUE(call("get_project_detail", R"({"projectId":"p"})").ok);
}

// An optional argument (the shell's plugins take some) is none when absent or
// null; anything else reads by the same rule, with the same texts.
TEST(CommandArguments, OptionalArgumentIsNoneWhenAbsentOrNullAndReadLikeAnyOther) {
  // A payload of `5` gives "none" because reads by key treat a root that is not an object as
  // having no keys. In the cut-off case `{"timeout":` is 11 characters long, hence column 11.
  const struct {
    std::string payload;
    std::string answer;  // the value read, or the failure text
  } cases[] = {
      {R"({})", "none"},
      {R"({"timeout":null})", "none"},
      {R"(5)", "none"},
      {R"({"timeout":1500})", "1500"},
      {R"({"timeout":1.5})",
       "invalid args `timeout` for command `check`: invalid type: floating point `1.5`, expected i64"},
      {R"({"timeout":1,"timeout":2})",
       "invalid args `timeout` for command `check`: duplicate field `timeout`"},
      {R"({"timeout":)",
       "invalid args `timeout` for command `check`: EOF while parsing a value at line 1 column 11"},
  };
  for (const auto& c : cases) {
    // Each case needs its own reader, because the parsed document is kept after the first read.
    CommandArguments arguments("check", CommandPayload::json(c.payload));
    Result<std::optional<std::int64_t>> timeout = arguments.optional<std::int64_t>("timeout");
    // The failure is tested first, since `*timeout` may be read only from a successful result; the
    // second test then tells none from a number.
    const std::string answer = !timeout.ok() ? timeout.error().display()
                               : !*timeout   ? std::string("none")
                                             : std::to_string(**timeout);
    EXPECT_EQ(answer, c.answer) << c.payload;
  }
  // Being optional does not excuse a raw payload: the read fails instead of answering none.
  CommandArguments raw("check", CommandPayload::raw_bytes());
  EXPECT_EQ(
      raw.optional<std::int64_t>("timeout").error().display(),
      "invalid args `timeout` for command `check`: command check expected a value for key timeout but the "
      "IPC call used a bytes payload");
}

TEST(CommandTable, RefusesANameTwiceAndFindsOnlyExactNames) {
  CommandTable table;
  table.add("list_projects", [](CommandContext&) -> Result<ordered_json> { return ordered_json(nullptr); });
  EXPECT_THROW(
      table.add("list_projects", [](CommandContext&) -> Result<ordered_json> { return ordered_json(); }),
      std::logic_error);
  EXPECT_NE(table.find("list_projects"), nullptr);
  // "list_projects" has 13 characters, so length 14 takes in the NUL, which counts as part of the
  // name and prevents a match.
  EXPECT_EQ(table.find(std::string_view("list_projects\0", 14)), nullptr);
  EXPECT_EQ(table.find("list_project"), nullptr);
  // Still one command: the refused add left the table as it was.
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace keyloft
