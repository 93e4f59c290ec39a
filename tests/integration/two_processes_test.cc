// Two harness processes on one data folder, as two windows (or a window and
// the harness) share a workspace: a write that one of them answered ok is
// never overwritten by the other's, however their commands interleave.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/env_parser/env_parser.h"
#include "support/command_args.h"
#include "support/integration_suite.h"
#include "support/invoke_harness.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

using json = nlohmann::json;

constexpr char kPassphrase[] = "two processes passphrase";

// The keys of the env text as the parser reads them, each with the value of
// its last line.
std::map<std::string, std::string> entries_on_disk(const std::string& text) {
  std::map<std::string, std::string> entries;
  const ParsedEnvFile parsed = parse_env_text(text);
  for (const ParsedEntry& entry : parsed.entries) {
    entries.insert_or_assign(std::string(entry.key_name), std::string(entry.value));
  }
  return entries;
}

// The suite's harness is the first process; each test starts a second one
// on the same home and unlocks the same workspace in it.
class TwoProcessesIntegration : public HarnessSuite {
 protected:
  static void SetUpTestSuite() { start_seeded_suite(kPassphrase); }
  static void TearDownTestSuite() { end_suite(); }

  static std::unique_ptr<InvokeSession> second_process() {
    auto second = std::make_unique<InvokeSession>(InvokeOptions{home_->path()});
    EXPECT_TRUE(
        second->call("unlock_workspace", json{{"passphrase", kPassphrase}}.dump()).starts_with("ok\t"));
    // The unlock's comparison of the projects, done before the race starts.
    EXPECT_TRUE(second->wait_for_event("projects-compared", std::chrono::seconds(60)).has_value());
    return second;
  }

  // The keys of the example that race_files() holds, in its order.
  static std::vector<std::string> example_keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 2'000; ++i) {
      const std::string number = std::to_string(i);
      keys.push_back("EXAMPLE_KEY_" + std::string(5 - number.size(), '0') + number);
    }
    return keys;
  }

  // A project whose .env holds A=0 and comment lines up to just below the
  // 1 MB that an update rewrites, beside an example of 2,000 other keys.
  // The example makes every write's rescan and detail slow enough that the
  // other process's command comes while it holds the write lock.
  static std::map<std::string, std::string> race_files() {
    std::string example;
    for (const std::string& key : example_keys()) example += key + "=example\n";
    std::string env = "A=0\n";
    const std::string comment = "# " + std::string(97, '-') + "\n";
    while (env.size() + comment.size() < 1'048'576 - 10'000) env += comment;
    return {{".env", env}, {".env.example", example}};
  }

  // Waits until the file at `path` starts with `start`: a write has put it on
  // disk, and holds the write lock until it commits.
  static void wait_until_written(const std::filesystem::path& path, const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!read_file(path).starts_with(start)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << path << " never started with " << start;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The next reply of `session`, events skipped; none once no line came for
  // `timeout`.
  static std::optional<InvokeLine> reply_within(InvokeSession& session, std::chrono::milliseconds timeout) {
    while (std::optional<InvokeLine> line = session.next_line(timeout)) {
      if (line->is_reply()) return line;
    }
    return std::nullopt;
  }
};

// The first process adds the keys of the example to .env while the second
// updates A in .env again and again, the keys sent first and then with an
// update already under way. The added keys take .env past 1 MB: every update
// after them is refused, so none can hide an acknowledged update that the
// added keys overwrote.
TEST_F(TwoProcessesIntegration, AddingMissingKeysKeepsEveryUpdateTheOtherProcessAnsweredOk) {
  std::unique_ptr<InvokeSession> second;

  for (const bool keys_first : {true, false}) {
    const std::string name = keys_first ? "race-keys-first" : "race-update-first";
    SCOPED_TRACE(name);
    const json detail = import_project(name, race_files());
    const std::string project = detail["project"]["id"];
    const std::string target = file_id(detail, ".env");
    const std::string a = entry_id(detail, ".env", "A");
    // Started after the import, so that its unlock compares the project
    // before the race rather than during it.
    second = second_process();

    const std::string add_keys = "add_missing_keys_from_example\t" +
                                 missing_args(file_id(detail, ".env.example"), target, "placeholder");
    auto send_update = [&](int i) {
      second->send_raw("update_env_value\t" + update_args(a, "update-" + std::to_string(i)));
    };
    if (keys_first) {
      session_->send_raw(add_keys);
      send_update(1);
    } else {
      // Sent while the update holds the write lock, or just after it committed.
      send_update(1);
      wait_until_written(root(name) / ".env", "A=update-1\n");
      session_->send_raw(add_keys);
    }
    std::string last_ok = "0";
    int updated = 0;
    std::optional<InvokeLine> added;
    for (int i = 1; !added; ++i) {
      const std::optional<InvokeLine> reply = reply_within(*second, std::chrono::seconds(120));
      ASSERT_TRUE(reply) << "update " << i << " was never answered";
      if (reply->kind == InvokeLine::Kind::Ok) {
        last_ok = "update-" + std::to_string(i);
        ++updated;
      }
      added = reply_within(*session_, std::chrono::milliseconds(10));
      if (!added) send_update(i + 1);
      ASSERT_LT(i, 2000) << "the missing keys were never answered";
    }
    // Its reply is read whole, so the first process is done.
    SCOPED_TRACE("missing keys: " + added->text().substr(0, 200) +
                 "\nupdates ok: " + std::to_string(updated) + ", the last " + last_ok);

    const std::map<std::string, std::string> on_disk = entries_on_disk(read_file(root(name) / ".env"));
    ASSERT_TRUE(on_disk.contains("A"));
    EXPECT_EQ(on_disk.at("A"), last_ok);
    const json after = ok_json(second->call("get_project_detail", project_args(project)));
    EXPECT_EQ(second->call("reveal_env_value", reveal_args(entry_id(after, ".env", "A"))),
              "ok\t" + json(last_ok).dump());
    // Neither write changed the file behind the other's back, so the guard
    // has nothing to refuse.
    ASSERT_EQ(added->kind, InvokeLine::Kind::Ok);
    std::set<std::string> stored;
    for (const json& entry : file_of(after, ".env")["entries"]) stored.insert(entry["key_name"]);
    for (const std::string& key : example_keys()) {
      ASSERT_TRUE(on_disk.contains(key)) << key << " missing on disk";
      ASSERT_TRUE(stored.contains(key)) << key << " missing in the store";
    }
    EXPECT_EQ(second->finish(), 0);
  }
}

// A copy of .env asked for while the other process's update of it holds the
// write lock waits for that update and copies the file it left.
TEST_F(TwoProcessesIntegration, ACopyAskedForDuringAnUpdateCopiesTheUpdatedFile) {
  const json detail = import_project("race-copy", race_files());
  const std::string a = entry_id(detail, ".env", "A");
  std::unique_ptr<InvokeSession> second = second_process();

  second->send_raw("update_env_value\t" + update_args(a, "update-1"));
  wait_until_written(root("race-copy") / ".env", "A=update-1\n");
  session_->send_raw(
      "create_env_file_from_existing\t" +
      request_args({{"source_env_file_id", file_id(detail, ".env")}, {"target_relative_path", ".env.copy"}}));
  const std::optional<InvokeLine> updated = reply_within(*second, std::chrono::seconds(120));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->kind, InvokeLine::Kind::Ok) << updated->text().substr(0, 200);
  const std::optional<InvokeLine> copied = reply_within(*session_, std::chrono::seconds(120));
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->kind, InvokeLine::Kind::Ok) << copied->text().substr(0, 200);

  EXPECT_EQ(read_file(root("race-copy") / ".env.copy"), read_file(root("race-copy") / ".env"));
  const json after = ok_json(copied->text());
  EXPECT_EQ(second->call("reveal_env_value", reveal_args(entry_id(after, ".env.copy", "A"))),
            "ok\t\"update-1\"");
  EXPECT_EQ(second->finish(), 0);
}

}  // namespace
}  // namespace keyloft
