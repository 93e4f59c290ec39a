// The comparison and key-search commands through the headless harness, on a
// fixture project made here: the exact compare reply, snapshot comparison
// after an edit and after a compared file is gone, and the key search with
// its wildcards, also while the workspace is locked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/integration_suite.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Every plain value of the fixture; none may appear in any reply here.
const std::vector<std::string> kPlainValues = {"sk-live-123", "sk-local-456",         "hunter2",
                                               "same-value",  "https://example.test", "only-env-1",
                                               "rotated-789"};

// Each test has a harness and workspace of its own, so it does not depend on
// what another test edited, deleted or locked.
class CompareSearchIntegration : public ::testing::Test {
 protected:
  // A fatal assertion in here also keeps the test body from running, so the tests can rely on
  // names_ and entry_ids_ being filled.
  void SetUp() override {
    // canonical() fails on a path that does not exist, so it resolves the home folder first and
    // the project folder, not made yet, is appended after. The folder's name comes back as the
    // project_name that the search test expects.
    root_ = fs::canonical(home_.path()) / "shop";
    // Each key stands for one outcome of the comparison with .env.local: API_KEY differs, api_url
    // and SHARED agree, DB_PASSWORD is empty on this side only, PLACEHOLDER is a placeholder in
    // both, and ONLY_ENV has no counterpart. Moving ONLY_ENV from the sixth line breaks the
    // line_number in the search test.
    write_file(root_ / ".env",
               "API_KEY=sk-live-123\napi_url=https://example.test\nDB_PASSWORD=\nSHARED=same-value\n"
               "PLACEHOLDER=changeme\nONLY_ENV=only-env-1\n");
    // AKEY exists only here. It gives the comparison a key missing from the first file, and the
    // search a name that "_KEY" matches only if the underscore is a wildcard.
    write_file(root_ / ".env.local",
               "API_KEY=sk-local-456\napi_url=https://example.test\nDB_PASSWORD=hunter2\nSHARED=same-value\n"
               "PLACEHOLDER=changeme\nAKEY=1\n");
    session_ = std::make_unique<InvokeSession>(InvokeOptions{home_.path()});
    const json request = {{"request",
                           {{"target", {{"path", root_.string()}, {"kind", "folder"}}},
                            {"passphrase", "compare and search"},
                            {"trust_device", false}}}};
    const json detail = ok_json(session_->call("create_workspace_and_import", request.dump()))["detail"];
    // The unlock's comparison of the projects, done before any test changes a file.
    ASSERT_TRUE(session_->wait_for_event("projects-compared", std::chrono::seconds(60)).has_value());
    // Checked before the indexing below, which needs an object to read from.
    ASSERT_TRUE(detail.is_object());
    // Keyed by id because call() looks for ids in a reply; id_of() searches the same map the other
    // way round.
    names_[detail["project"]["id"].get<std::string>()] = "<project>";
    for (const json& file : detail["env_files"]) {
      const std::string path = file["relative_path"].get<std::string>();
      names_[file["id"].get<std::string>()] = "<" + path + ">";
      for (const json& entry : file["entries"]) {
        // The path is part of the key because both files define names such as API_KEY:
        // ".env:API_KEY" and ".env.local:API_KEY" are different entries.
        entry_ids_[path + ":" + entry["key_name"].get<std::string>()] = entry["id"].get<std::string>();
      }
    }
  }

  // The reply with every named id replaced by its name, checked to carry no
  // plain value.
  std::string call(std::string_view name, const json& args) {
    // Labels are translated in the reply only. The arguments go out as they are, so callers must
    // pass real ids, usually from id_of().
    std::string reply = session_->call(name, args.dump());
    // The raw reply is searched, before any replacement can alter it. A hit fails the test without
    // stopping it, so the reply is still returned and compared.
    for (const std::string& value : kPlainValues) {
      EXPECT_EQ(reply.find(value), std::string::npos) << name << " replied " << value;
    }
    for (const auto& [id, label] : names_) {
      // The search resumes at the position just replaced, so it ends only because no label
      // contains the id it stands for.
      for (std::size_t at = reply.find(id); at != std::string::npos; at = reply.find(id, at)) {
        reply.replace(at, id.size(), label);
      }
    }
    // The "ok" or "err" prefix and its tab are kept, so successes and errors alike can be compared
    // as whole strings.
    return reply;
  }
  std::string id_of(const std::string& label) const {
    for (const auto& [id, name] : names_) {
      if (name == label) return id;
    }
    // This failure does not stop the test: the caller goes on with an empty id, and later
    // mismatches may follow from it.
    ADD_FAILURE() << "no id named " << label;
    return {};
  }

  // Declared before session_, so it is destroyed after it: the session ends while its home folder
  // object still exists.
  TempDir home_;
  fs::path root_;
  std::unique_ptr<InvokeSession> session_;
  // id -> "<name>".
  std::map<std::string, std::string> names_;
  // "path:KEY" -> entry id.
  std::map<std::string, std::string> entry_ids_;
};

// Rows are in byte order of the key name, which puts api_url after all the upper-case names. A key
// missing from one file makes the row "missing" and an empty value makes it "empty", whatever the
// other cell holds; "same" and "different" appear where both cells are present. The character
// after "ok" is a real tab inside a raw string, so turning tabs into spaces breaks the match.
constexpr char kGoldenEnvFileComparison[] =
    R"(ok	{"env_files":[{"id":"<.env>","relative_path":".env"},{"id":"<.env.local>","relative_path":".env.local"}],)"
    R"("rows":[)"
    R"({"key_name":"AKEY","cells":[{"env_file_id":"<.env>","masked_value":"missing","value":null,"status":"missing"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"present"}],"status":"missing"},)"
    R"({"key_name":"API_KEY","cells":[{"env_file_id":"<.env>","masked_value":"********","value":null,"status":"present"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"present"}],"status":"different"},)"
    R"({"key_name":"DB_PASSWORD","cells":[{"env_file_id":"<.env>","masked_value":"empty","value":null,"status":"empty"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"present"}],"status":"empty"},)"
    R"({"key_name":"ONLY_ENV","cells":[{"env_file_id":"<.env>","masked_value":"********","value":null,"status":"present"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"missing","value":null,"status":"missing"}],"status":"missing"},)"
    R"({"key_name":"PLACEHOLDER","cells":[{"env_file_id":"<.env>","masked_value":"********","value":null,"status":"placeholder"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"placeholder"}],"status":"placeholder"},)"
    R"({"key_name":"SHARED","cells":[{"env_file_id":"<.env>","masked_value":"********","value":null,"status":"present"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"present"}],"status":"same"},)"
    R"({"key_name":"api_url","cells":[{"env_file_id":"<.env>","masked_value":"********","value":null,"status":"present"},)"
    R"({"env_file_id":"<.env.local>","masked_value":"********","value":null,"status":"present"}],"status":"same"}]})";

TEST_F(CompareSearchIntegration, ComparesEnvFilesAndSnapshotsWithMasksOnly) {
  // The unknown id sits between two real ones to show that it is skipped, with neither an error
  // nor an empty column.
  const json files = {{"envFileIds", {id_of("<.env>"), "no-such-file", id_of("<.env.local>")}}};
  EXPECT_EQ(call("compare_env_files", files), kGoldenEnvFileComparison);

  // Sent through session_ directly, so the reply is neither relabelled nor searched for plain
  // values. The edit turns sk-live-123 into rotated-789 and adds the second snapshot to compare.
  json detail = ok_json(session_->call(
      "update_env_value",
      json{{"request", {{"entry_id", entry_ids_.at(".env:API_KEY")}, {"value", "rotated-789"}}}}.dump()));
  // Guards the two indexes below: one snapshot comes from the import and one from the edit.
  ASSERT_GE(detail["snapshots"].size(), 2u);
  // Newest first: the edit's single-file snapshot, then the first import's.
  names_[detail["snapshots"][0]["id"].get<std::string>()] = "<updated>";
  // From here on call() also replaces the snapshot ids, which the expected text below depends on.
  names_[detail["snapshots"][1]["id"].get<std::string>()] = "<initial>";
  // Oldest first, the reverse of the detail's order; the reply is expected to list its columns in
  // this order.
  const json snapshots = {{"snapshotIds", {id_of("<initial>"), id_of("<updated>")}}};
  auto snapshot_row = [](const std::string& key, const std::string& initial, const std::string& updated,
                         const std::string& status) {
    // A snapshot's id travels in the env_file_id member, as the comparison of files and that of
    // snapshots share one reply shape.
    auto one = [](const std::string& id, const std::string& state) {
      // Only a present value is shown as asterisks; for "missing" and "empty" the mask is the
      // state's own word.
      const std::string mask = state == "present" ? "********" : state;
      return R"({"env_file_id":")" + id + R"(","masked_value":")" + mask + R"(","value":null,"status":")" +
             state + R"("})";
    };
    return R"({"key_name":")" + key + R"(","cells":[)" + one("<initial>", initial) + "," +
           one("<updated>", updated) + R"(],"status":")" + status + R"("})";
  };
  // Keys carry their file's path, and ".env.local:" sorts before ".env:" because a dot precedes a
  // colon in byte order. The edit's snapshot holds .env alone, so the .env.local keys are missing
  // from it, yet their rows are "same", unlike in the file comparison. Only API_KEY differs.
  // PLACEHOLDER counts as plainly present here, and relative_path carries the snapshot's reason.
  const std::string expected = R"(ok	{"env_files":[{"id":"<initial>","relative_path":"Initial import"},)"
                               R"({"id":"<updated>","relative_path":"Value updated"}],"rows":[)" +
                               snapshot_row(".env.local:AKEY", "present", "missing", "same") + "," +
                               snapshot_row(".env.local:API_KEY", "present", "missing", "same") + "," +
                               snapshot_row(".env.local:DB_PASSWORD", "present", "missing", "same") + "," +
                               snapshot_row(".env.local:PLACEHOLDER", "present", "missing", "same") + "," +
                               snapshot_row(".env.local:SHARED", "present", "missing", "same") + "," +
                               snapshot_row(".env.local:api_url", "present", "missing", "same") + "," +
                               snapshot_row(".env:API_KEY", "present", "present", "different") + "," +
                               snapshot_row(".env:DB_PASSWORD", "empty", "empty", "same") + "," +
                               snapshot_row(".env:ONLY_ENV", "present", "present", "same") + "," +
                               snapshot_row(".env:PLACEHOLDER", "present", "present", "same") + "," +
                               snapshot_row(".env:SHARED", "present", "present", "same") + "," +
                               snapshot_row(".env:api_url", "present", "present", "same") + "]}";
  EXPECT_EQ(call("compare_snapshots", snapshots), expected);
  // Unlike an unknown file id, an unknown snapshot id fails the whole request, even beside a valid
  // one.
  EXPECT_EQ(call("compare_snapshots", json{{"snapshotIds", {id_of("<initial>"), "no-such-snapshot"}}}),
            "err\t\"database error: Query returned no rows\"");

  // A compared file goes: its snapshots still compare, and the file's id is
  // now skipped by the env-file comparison.
  fs::remove(root_ / ".env.local");
  // Removing the file changes only the disk; the rescan makes the workspace take notice of it.
  ASSERT_TRUE(
      session_->call("rescan_project", json{{"projectId", id_of("<project>")}}.dump()).starts_with("ok\t"));
  // The same text as before the removal: snapshots are compared from what was stored, not from the
  // files.
  EXPECT_EQ(call("compare_snapshots", snapshots), expected);
  // The same three ids as in the first comparison, of which only the one for .env is still known.
  const json after = ok_json(session_->call("compare_env_files", files.dump()));
  ASSERT_EQ(after["env_files"].size(), 1u);
  EXPECT_EQ(after["env_files"][0]["relative_path"], ".env");
}

TEST_F(CompareSearchIntegration, SearchesKeyNamesWithWildcardsAlsoWhileLocked) {
  // Flattens each hit to a line such as "shop .env:API_KEY present". Ids and line numbers are left
  // out, but the order is kept, so the comparisons below check the sorting too.
  auto hits = [](const std::string& reply) {
    std::vector<std::string> lines;
    for (const json& hit : ok_json(reply)) {
      lines.push_back(hit["project_name"].get<std::string>() + " " + hit["relative_path"].get<std::string>() +
                      ":" + hit["key_name"].get<std::string>() + " " + hit["status"].get<std::string>());
    }
    return lines;
  };
  using Lines = std::vector<std::string>;

  // A lower-case query finds the upper-case ONLY_ENV. This one reply is compared whole, which
  // covers the members that hits() drops.
  const std::string one_hit = call("search_env_keys", json{{"query", "only_env"}});
  EXPECT_EQ(one_hit, R"(ok	[{"project_id":"<project>","project_name":"shop","env_file_id":"<.env>",)"
                     R"("relative_path":".env","key_name":"ONLY_ENV","line_number":6,"status":"present"}])");

  // The blanks around the query are trimmed, and the rest matches anywhere in a name regardless of
  // case.
  EXPECT_EQ(hits(call("search_env_keys", json{{"query", "  api "}})),
            (Lines{"shop .env:API_KEY present", "shop .env:api_url present",
                   "shop .env.local:API_KEY present", "shop .env.local:api_url present"}));
  // "_" stands for any one character: AKEY matches too.
  EXPECT_EQ(hits(call("search_env_keys", json{{"query", "_KEY"}})),
            (Lines{"shop .env:API_KEY present", "shop .env.local:AKEY present",
                   "shop .env.local:API_KEY present"}));
  // Six entries from each file, .env first, in byte order of the key name within a file. Status
  // belongs to the entry: DB_PASSWORD is empty in one file and present in the other.
  const Lines every = {"shop .env:API_KEY present",
                       "shop .env:DB_PASSWORD empty",
                       "shop .env:ONLY_ENV present",
                       "shop .env:PLACEHOLDER placeholder",
                       "shop .env:SHARED present",
                       "shop .env:api_url present",
                       "shop .env.local:AKEY present",
                       "shop .env.local:API_KEY present",
                       "shop .env.local:DB_PASSWORD present",
                       "shop .env.local:PLACEHOLDER placeholder",
                       "shop .env.local:SHARED present",
                       "shop .env.local:api_url present"};
  EXPECT_EQ(hits(call("search_env_keys", json{{"query", "%"}})), every);
  EXPECT_EQ(hits(call("search_env_keys", json{{"query", ""}})), every);

  // Locking comes last because nothing here unlocks the workspace again. The search still gives
  // the full list, as it returns names and statuses but no values.
  ASSERT_TRUE(session_->call("lock_workspace").starts_with("ok\t"));
  EXPECT_EQ(hits(call("search_env_keys", json{{"query", "%"}})), every);
  // With no ids to look up, the error can come only from the lock, not from an unknown id.
  EXPECT_EQ(call("compare_env_files", json{{"envFileIds", json::array()}}), "err\t\"workspace is locked\"");
  EXPECT_EQ(call("compare_snapshots", json{{"snapshotIds", json::array()}}), "err\t\"workspace is locked\"");
}

}  // namespace
}  // namespace keyloft
