// No value of an env file and no passphrase outlives a lock in the core's
// memory: the harness reads files at an import, writes them by every kind of
// edit (update, add, delete, reorder, write-back, the missing keys, a copy),
// reveals values, compares files and snapshots, exports a bundle and imports
// it again, compares its projects with their folders at an unlock after the
// files changed on disk, and is locked; its memory, read from outside as a
// core image holds it, must then hold no part of any value that the files
// held on disk as it read them (what an edit typed in is read back from the
// file it wrote), nor of a passphrase it was sent. Values come long (on the
// heap) and short (under 16 bytes, inside a string object itself), in long
// and short lines and files, with and without characters that JSON escapes;
// each is drawn for the run, so that none can stand anywhere by chance.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/command_args.h"
#include "support/integration_suite.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Eight bytes of a value drawn at random stand nowhere by chance, and every
// value is longer, so that even a moved short string (which keeps all but
// its first byte) shows.
constexpr std::size_t kPartLength = 8;

// Letters and digits drawn for this run, `length` of them.
std::string fresh_text(std::size_t length) {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += kAlphabet[pick(random)];
  return text;
}

// The text of an env file with a comment and one "KEY=value" line each.
std::string env_text(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text = "# kept by the service\n";
  for (const auto& [key, value] : lines) text += key + "=" + value + "\n";
  return text;
}

class WipedValuesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(home_.path()) / "secrets";
    session_ = std::make_unique<InvokeSession>(InvokeOptions{home_.path()});
  }

  // `text` kept as a value that a file holds when the workspace reads it.
  const std::string& value(const std::string& name, std::string text) {
    return values_.emplace(name, std::move(text)).first->second;
  }
  const std::string& value(const std::string& name, std::size_t length) {
    return value(name, fresh_text(length));
  }

  std::string call(std::string_view name, const std::string& args) { return session_->call(name, args); }
  void expect_ok(std::string_view name, const std::string& args) {
    const std::string reply = call(name, args);
    EXPECT_TRUE(reply.starts_with("ok\t")) << name << ": " << reply;
  }
  json detail() { return ok_json(call("get_project_detail", project_args(project_id_))); }

  // Creates the workspace under `passphrase` from root_, once the unlock's
  // comparison of its projects is done; the import's detail.
  json create_workspace(const std::string& passphrase) {
    const json created =
        ok_json(call("create_workspace_and_import",
                     request_args({{"target", {{"path", root_.string()}, {"kind", "folder"}}},
                                   {"passphrase", passphrase},
                                   {"trust_device", false}})));
    EXPECT_TRUE(session_->wait_for_event("projects-compared", std::chrono::seconds(120)).has_value());
    project_id_ = created["detail"]["project"]["id"].get<std::string>();
    return created["detail"];
  }

  // Fails for every value of which some part still stands in `memory`, with where.
  void expect_no_value_in(const ProcessMemory& memory) const {
    std::vector<std::string> names;
    std::vector<std::string> texts;
    for (const auto& [name, text] : values_) {
      names.push_back(name);
      texts.push_back(text);
    }
    std::map<std::size_t, std::string> places;
    for (const MemoryHit& hit : memory.find_parts(texts, kPartLength)) {
      char address[32];
      std::snprintf(address, sizeof address, "%#zx", static_cast<std::size_t>(hit.address));
      places[hit.text] += "\n  bytes " + std::to_string(hit.offset) + " to " +
                          std::to_string(hit.offset + hit.length) + " at " + address + " in " + hit.mapping;
    }
    for (const auto& [text, where] : places) {
      ADD_FAILURE() << '"' << names[text] << "\" (" << texts[text].size()
                    << " bytes) is still in memory:" << where;
    }
  }

  TempDir home_;
  fs::path root_;
  std::unique_ptr<InvokeSession> session_;
  std::string project_id_;
  // By name, every value some file held on disk when the workspace read it.
  std::map<std::string, std::string> values_;
};

TEST_F(WipedValuesIntegration, NoPartOfAnyValueOrPassphraseIsLeftInMemoryAfterALock) {
  const std::string workspace_passphrase = value("workspace passphrase", 20);
  const std::string bundle_passphrase = value("bundle passphrase", 20);
  // Read by the first import.
  write_file(
      root_ / ".env",
      env_text(
          {{"LONG_TOKEN", value("import long", 40)},
           {"SHORT_PIN", value("import short", 10)},
           {"QUOTED_PHRASE", "\"" + value("import quoted", fresh_text(9) + " " + fresh_text(12)) + "\""},
           {"ESCAPED", value("import escaped", fresh_text(6) + "\"" + fresh_text(6) + "\\" + fresh_text(6))},
           {"DELETED_KEY", value("import deleted", 11)},
           {"UPDATED_KEY", value("import updated", 28)},
           {"PW", value("import pw", 11)}}));
  write_file(root_ / ".env.local", env_text({{"LOCAL_SECRET", value("import local long", 32)},
                                             {"LOCAL_PIN", value("import local short", 13)}}));
  // Shorter than 16 bytes whole, as a text inside a string object.
  write_file(root_ / ".env.tiny", "T=" + value("import tiny", 11) + "\n");
  write_file(root_ / ".env.example",
             env_text({{"LONG_TOKEN", ""}, {"EXAMPLE_HINT", value("import example", 14)}}));
  json project = create_workspace(workspace_passphrase);
  const std::string env = file_id(project, ".env");
  const std::string local = file_id(project, ".env.local");

  // Every kind of edit. What is typed in is read back from the file by the
  // sync after the write, so it is a file's value too.
  expect_ok("update_env_value",
            update_args(entry_id(project, ".env", "UPDATED_KEY"), value("typed update long", 36)));
  expect_ok("update_env_value",
            update_args(entry_id(project, ".env", "SHORT_PIN"), value("typed update short", 12)));
  expect_ok("add_env_entry", add_args(env, "NEW_LONG", value("typed add long", 44)));
  expect_ok("add_env_entry", add_args(env, "NEW_SHORT", value("typed add short", 12)));
  expect_ok("add_env_entry", add_args(env, "PIN", value("typed add pin", 11)));
  project = detail();
  expect_ok("delete_env_entry", delete_args(entry_id(project, ".env", "DELETED_KEY")));
  project = detail();
  std::vector<std::string> reversed;
  for (const json& entry : file_of(project, ".env")["entries"])
    reversed.insert(reversed.begin(), entry["id"]);
  expect_ok("reorder_env_entries", reorder_args(env, reversed));
  std::vector<std::string> local_entries;
  for (const json& entry : file_of(project, ".env.local")["entries"]) local_entries.push_back(entry["id"]);
  expect_ok("write_env_file", write_args(local, local_entries));
  expect_ok("add_missing_keys_from_example",
            missing_args(file_id(project, ".env.example"), env, "placeholder"));
  expect_ok("create_env_file_from_existing",
            request_args({{"source_env_file_id", local}, {"target_relative_path", ".env.copy"}}));

  // Values revealed, and compared across files and snapshots.
  project = detail();
  EXPECT_EQ(call("reveal_env_value", reveal_args(entry_id(project, ".env", "LONG_TOKEN"))),
            "ok\t" + json(values_.at("import long")).dump());
  EXPECT_EQ(call("reveal_env_value", reveal_args(entry_id(project, ".env", "NEW_SHORT"))),
            "ok\t" + json(values_.at("typed add short")).dump());
  const json& snapshots = project["snapshots"];
  ASSERT_GE(snapshots.size(), 2u);
  expect_ok("compare_snapshots",
            json{{"snapshotIds", {snapshots.front()["id"], snapshots.back()["id"]}}}.dump());
  expect_ok("compare_env_files", json{{"envFileIds", {env, local}}}.dump());

  // A bundle out, and back into the project.
  const fs::path bundle = home_ / "secrets.bundle";
  expect_ok("export_encrypted_bundle", request_args({{"project_id", project_id_},
                                                     {"export_path", bundle.string()},
                                                     {"passphrase", bundle_passphrase}}));
  expect_ok(
      "import_encrypted_bundle",
      request_args({{"bundle_path", bundle.string()}, {"passphrase", bundle_passphrase}, {"mode", "merge"}}));

  // The bundle's files are the workspace's own until a scan takes in what
  // stands at their paths, as the window's rescan does once the watcher
  // tells it.
  expect_ok("rescan_project", project_args(project_id_));

  // The last value typed in before the lock.
  project = detail();
  expect_ok("update_env_value", update_args(entry_id(project, ".env", "NEW_LONG"), value("typed last", 38)));

  // Changed on disk while locked: read only by the unlock's comparison run.
  ok_json(call("lock_workspace", "{}"));
  write_file(root_ / ".env.local", env_text({{"LOCAL_SECRET", value("disk local long", 30)},
                                             {"LOCAL_PIN", value("disk local short", 11)}}));
  write_file(root_ / ".env.staging", env_text({{"STAGING_TOKEN", value("disk new long", 34)},
                                               {"STAGING_PIN", value("disk new short", 15)}}));
  ok_json(call("unlock_workspace", json{{"passphrase", workspace_passphrase}}.dump()));
  const std::optional<InvokeLine> compared =
      session_->wait_for_event("projects-compared", std::chrono::seconds(120));
  ASSERT_TRUE(compared.has_value());
  EXPECT_EQ(json::parse(compared->json)["rescanned"], json::array({project_id_}));
  ok_json(call("lock_workspace", "{}"));

  std::string refusal;
  const std::optional<ProcessMemory> memory = ProcessMemory::read(session_->pid(), refusal);
  if (!memory) GTEST_SKIP() << "the harness's memory cannot be read here: " << refusal;
  // The reading sees what the process holds: key names are stored in clear.
  ASSERT_FALSE(memory->find_parts({"LONG_TOKEN", "LOCAL_SECRET", "STAGING_TOKEN"}, kPartLength).empty());
  expect_no_value_in(*memory);
}

// A request the JSON reader refuses for a fault inside one of its strings
// leaves that string behind no more than one it reads: neither the bytes
// before the fault (which the reader has read) nor those after it (which
// only the harness's line held).
TEST_F(WipedValuesIntegration, NoPartOfARefusedPassphraseOrValueIsLeftInMemoryAfterALock) {
  const std::string workspace_passphrase = value("workspace passphrase", 20);
  write_file(root_ / ".env", env_text({{"API_TOKEN", value("import token", 30)}}));
  const std::string entry = entry_id(create_workspace(workspace_passphrase), ".env", "API_TOKEN");
  ok_json(call("lock_workspace", "{}"));
  ok_json(call("unlock_workspace", json{{"passphrase", workspace_passphrase}}.dump()));

  // Each string is written as `before`, the fault, `after` and (unless the
  // fault is the missing quote) its closing quote.
  struct Fault {
    std::string name;
    std::string written;
    bool closed;
    std::string reason;
  };
  const std::vector<Fault> faults = {
      {"a tab", "\t", true, "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
      {"a control character", "\x01", true,
       "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
      {"an unknown escape", "\\q", true, "invalid escape"},
      {"no closing quote", "", false, "expected value"},
  };
  struct Request {
    std::string command;
    std::string key;
    std::string opening;
    std::string closing;
  };
  const std::vector<Request> requests = {
      {"unlock_workspace", "passphrase", R"({"passphrase":")", "}"},
      {"update_env_value", "request", R"({"request":{"entry_id":")" + entry + R"(","value":")", "}}"},
  };
  for (const Request& request : requests) {
    for (const Fault& fault : faults) {
      const std::string name = request.command + " with " + fault.name;
      const std::string& before = value(name + ", before it", 20);
      const std::string& after = value(name + ", after it", 20);
      const std::string args =
          request.opening + before + fault.written + after + (fault.closed ? "\"" + request.closing : "");
      const std::string reply = call(request.command, args);
      EXPECT_TRUE(reply.starts_with("err\t\"invalid args `" + request.key + "` for command `" +
                                    request.command + "`: " + fault.reason + " at line 1 column "))
          << name << ": " << reply;
    }
  }
  ok_json(call("lock_workspace", "{}"));

  std::string refusal;
  const std::optional<ProcessMemory> memory = ProcessMemory::read(session_->pid(), refusal);
  if (!memory) GTEST_SKIP() << "the harness's memory cannot be read here: " << refusal;
  ASSERT_FALSE(memory->find_parts({"API_TOKEN"}, kPartLength).empty());
  expect_no_value_in(*memory);
}

}  // namespace
}  // namespace keyloft
