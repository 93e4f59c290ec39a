// The entry edits through the headless harness, on fixture projects made
// here: update and reveal, add, delete, reorder and write-back, each checked
// on the files on disk byte for byte, on the replies and on the database,
// with the guards (size, external change, paths inside the project), the
// refusals of text that would not read back or of a value that goes on past
// its line, the rollback of a failure inside the transaction, and the
// findings that every write leaves.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "support/command_args.h"
#include "support/cut_values.h"
#include "support/integration_suite.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kModified[] =
    "err\t\"env file on disk was modified externally; please reload or rescan first\"";
constexpr char kTooLarge[] = "err\t\"env file is too large to write safely; limit is 1 MB\"";
constexpr char kDuplicate[] =
    "err\t\"database error: UNIQUE constraint failed: env_entries.env_file_id, env_entries.key_name\"";
constexpr char kLocked[] = "err\t\"workspace is locked\"";
constexpr char kCut[] =
    "err\t\"env value must not contain \\\" #\\\": the file would read the rest as a comment\"";

// "KEY:line" for every entry of the file, in the reply's order.
std::string entry_lines(const json& detail, const std::string& relative_path) {
  std::string text;
  for (const json& entry : file_of(detail, relative_path).value("entries", json::array())) {
    if (!text.empty()) text += " ";
    text += entry["key_name"].get<std::string>() + ":" + std::to_string(entry["line_number"].get<int>());
  }
  return text;
}

// One harness for the suite, unlocked once (key derivation is slow under the
// sanitizers); every test imports projects of its own into it.
class EditsIntegration : public HarnessSuite {
 protected:
  static void SetUpTestSuite() { start_seeded_suite("edits passphrase"); }
  static void TearDownTestSuite() { end_suite(); }

  static int snapshots(const std::string& env_file_id, const std::string& reason) {
    auto db = database();
    auto query = db->prepare("SELECT count(*) FROM version_snapshots WHERE env_file_id = ?1 AND reason = ?2");
    query->bind(1, env_file_id).bind(2, reason);
    EXPECT_TRUE(query->step().value());
    return static_cast<int>(query->integer(0).value());
  }
  static std::string entry_row(const std::string& id) {
    return text_of(
        "SELECT value_ciphertext || '|' || is_empty || '|' || is_placeholder || '|' || line_number || '|' || "
        "updated_at FROM env_entries WHERE id = ?1",
        id);
  }
};

TEST_F(EditsIntegration, UpdateRewritesTheLineWithBareLineFeedsAndStoresTheNewHash) {
  const json detail = import_project("update-crlf", {{".env", "A=1\r\nB=2\r\n"}});
  const std::string file = file_id(detail, ".env");
  const std::string b = entry_id(detail, ".env", "B");
  const std::string reply = call("update_env_value", update_args(b, "3"));

  const fs::path env = root("update-crlf") / ".env";
  EXPECT_EQ(read_file(env), "A=1\nB=3\n");
  EXPECT_EQ(stored_hash(file), hash_content("A=1\nB=3\n"));
  EXPECT_EQ(snapshots(file, "Value updated"), 1);
  EXPECT_EQ(call("reveal_env_value", reveal_args(b)), "ok\t\"3\"");
  // The reply is the project's detail, with the new hash and the new
  // snapshot, and never the value.
  EXPECT_EQ(
      normalise_reply(reply, root("update-crlf").string()),
      R"(ok	{"project":{"id":"<id1>","name":"update-crlf","root_path":"<root>","env_file_count":1,)"
      R"("key_count":2,"health_issue_count":0,"last_scanned_at":"<time>"},"env_files":[{"id":"<id2>",)"
      R"("relative_path":".env","environment_name":"default","file_hash":")" +
          hash_content("A=1\nB=3\n") +
          R"(","exists_on_disk":true,"last_modified_at":"<time>","entries":[)"
          R"({"id":"<id3>","env_file_id":"<id2>","key_name":"A","masked_value":"********",)"
          R"("value_preview":null,"is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":1,)"
          R"("updated_at":"<time>"},)"
          R"({"id":"<id4>","env_file_id":"<id2>","key_name":"B","masked_value":"********",)"
          R"("value_preview":null,"is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":2,)"
          R"("updated_at":"<time>"}],"parse_issues":[]}],"health":[],"git":[{"id":"<id5>",)"
          R"("project_id":"<id1>","env_file_id":"<id2>","severity":"warning","finding_type":"not_ignored",)"
          R"("message":".env is not covered by .gitignore"}],"snapshots":[)"
          R"({"id":"<id6>","project_id":"<id1>","env_file_id":"<id2>","reason":"Value updated",)"
          R"("created_at":"<time>"},{"id":"<id7>","project_id":"<id1>","env_file_id":null,)"
          R"("reason":"Initial import","created_at":"<time>"}]})");
}

TEST_F(EditsIntegration, UpdateTakesTheValueUntrimmedForItsFlagsAndItsLine) {
  const json detail = import_project("update-flags", {{".env", "# keep\nK=start\n"}});
  const std::string k = entry_id(detail, ".env", "K");
  struct Case {
    std::string value;
    bool is_empty;
    bool is_placeholder;
    std::string written;
  };
  // White space at an end is kept between double quotes, which the parser strips.
  const std::vector<Case> cases = {
      {"", true, false, ""},
      {"   ", false, false, "\"   \""},
      {"  ChangeMe ", false, true, "\"  ChangeMe \""},
      {"your-token", false, true, "your-token"},
      {"a \"quoted\"# value", false, false, "a \"quoted\"# value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.value + "]");
    const json after = ok_json(call("update_env_value", update_args(k, c.value)));
    const json& entry = file_of(after, ".env")["entries"][0];
    EXPECT_EQ(entry["is_empty"], c.is_empty);
    EXPECT_EQ(entry["is_placeholder"], c.is_placeholder);
    EXPECT_EQ(entry["masked_value"], c.is_empty ? "empty" : "********");
    EXPECT_EQ(read_file(root("update-flags") / ".env"), "# keep\nK=" + c.written + "\n");
    EXPECT_EQ(call("reveal_env_value", reveal_args(k)), "ok\t" + json(c.value).dump());
  }
}

// The parser cuts a value at " #", so a value holding one is refused before
// anything is written; the others come back from the file as they were sent.
TEST_F(EditsIntegration, UpdateAndAddRefuseAValueTheFileWouldCutAndWriteTheRest) {
  const std::vector<CutValueCase>& cases = cut_value_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CutValueCase& c = cases[i];
    SCOPED_TRACE("[" + c.value + "]");
    const std::string name = "cut-" + std::to_string(i);
    const json detail = import_project(name, {{".env", "A=1\n"}});
    const std::string file = file_id(detail, ".env");
    const std::string a = entry_id(detail, ".env", "A");
    const std::string hash = stored_hash(file);
    const fs::path env = root(name) / ".env";
    const std::string project_args = json{{"projectId", detail["project"]["id"]}}.dump();

    const std::string updated = call("update_env_value", update_args(a, c.value));
    const std::string added = call("add_env_entry", add_args(file, "B", c.value));
    if (!c.accepted) {
      EXPECT_EQ(updated, kCut);
      EXPECT_EQ(added, kCut);
      EXPECT_EQ(read_file(env), "A=1\n");
      EXPECT_EQ(stored_hash(file), hash);
      EXPECT_EQ(call("reveal_env_value", reveal_args(a)), "ok\t\"1\"");
      EXPECT_EQ(entry_lines(ok_json(call("get_project_detail", project_args)), ".env"), "A:1");
      EXPECT_EQ(snapshots(file, "Value updated") + snapshots(file, "Entry added"), 0);
      continue;
    }
    ASSERT_TRUE(updated.starts_with("ok\t")) << updated;
    ASSERT_TRUE(added.starts_with("ok\t")) << added;
    EXPECT_EQ(read_file(env), "A=" + c.value + "\nB=" + c.value + "\n");
    // What the file holds, read again by the scanner (entries keep their ids).
    const std::string b = entry_id(ok_json(added), ".env", "B");
    ASSERT_TRUE(call("rescan_project", project_args).starts_with("ok\t"));
    EXPECT_EQ(call("reveal_env_value", reveal_args(a)), "ok\t" + json(c.value).dump());
    EXPECT_EQ(call("reveal_env_value", reveal_args(b)), "ok\t" + json(c.value).dump());
  }
}

TEST_F(EditsIntegration, UpdateRefusesAFileChangedOnDiskAndChangesNothing) {
  const json detail = import_project("update-guard", {{".env", "A=1\n"}});
  const std::string file = file_id(detail, ".env");
  const std::string a = entry_id(detail, ".env", "A");
  const fs::path env = root("update-guard") / ".env";
  write_file(env, "A=1\nEXTERNAL=1\n");
  const std::string row_before = entry_row(a);
  const std::string hash_before = stored_hash(file);

  EXPECT_EQ(call("update_env_value", update_args(a, "2")), kModified);
  EXPECT_EQ(read_file(env), "A=1\nEXTERNAL=1\n");
  EXPECT_EQ(entry_row(a), row_before);
  EXPECT_EQ(stored_hash(file), hash_before);
  EXPECT_EQ(snapshots(file, "Value updated"), 0);
  EXPECT_EQ(call("reveal_env_value", reveal_args(a)), "ok\t\"1\"");

  // Refusals of the request itself.
  EXPECT_EQ(call("update_env_value", update_args(a, "two\nlines")),
            "err\t\"env value must be a single line\"");
  EXPECT_EQ(call("update_env_value", update_args("no-such-entry", "2")), "err\t\"not found: env entry\"");
  EXPECT_EQ(call("reveal_env_value", reveal_args("no-such-entry")),
            "err\t\"database error: Query returned no rows\"");
}

TEST_F(EditsIntegration, UpdateWritesAFileOfExactlyOneMegabyteAndRefusesOneByteMore) {
  const std::size_t limit = 1'048'576;
  auto file_of_size = [](std::size_t size) {
    const std::string head = "A=1\n#";
    return head + std::string(size - head.size() - 1, 'x') + "\n";
  };
  const json detail =
      import_project("update-size", {{".env", file_of_size(limit)}, {".env.big", file_of_size(limit + 1)}});
  ASSERT_EQ(fs::file_size(root("update-size") / ".env"), limit);

  EXPECT_TRUE(call("update_env_value", update_args(entry_id(detail, ".env", "A"), "2")).starts_with("ok\t"));
  const std::string written = read_file(root("update-size") / ".env");
  EXPECT_EQ(written.size(), limit);
  EXPECT_TRUE(written.starts_with("A=2\n#x"));

  EXPECT_EQ(call("update_env_value", update_args(entry_id(detail, ".env.big", "A"), "2")), kTooLarge);
  EXPECT_EQ(read_file(root("update-size") / ".env.big"), file_of_size(limit + 1));
}

TEST_F(EditsIntegration, AddAppendsAfterAFinalLineFeedAndNumbersFromTheNewText) {
  const json detail = import_project("add", {{".env", "# comment\r\nA=1"}, {".env.local", "L=1\n"}});
  const std::string file = file_id(detail, ".env");
  const json after = ok_json(call("add_env_entry", add_args(file, "PORT", "8080")));

  // The file's own line endings are kept; only the added line feeds are bare.
  EXPECT_EQ(read_file(root("add") / ".env"), "# comment\r\nA=1\nPORT=8080\n");
  EXPECT_EQ(entry_lines(after, ".env"), "A:2 PORT:3");
  EXPECT_EQ(stored_hash(file), hash_content("# comment\r\nA=1\nPORT=8080\n"));
  EXPECT_EQ(snapshots(file, "Entry added"), 1);
  EXPECT_EQ(call("reveal_env_value", reveal_args(entry_id(after, ".env", "PORT"))), "ok\t\"8080\"");

  const json empty = ok_json(call("add_env_entry", add_args(file, "EMPTY", "")));
  EXPECT_EQ(read_file(root("add") / ".env"), "# comment\r\nA=1\nPORT=8080\nEMPTY=\n");
  EXPECT_EQ(file_of(empty, ".env")["entries"][2]["is_empty"], true);

  // A file that is gone from disk is created with the one line.
  fs::remove(root("add") / ".env.local");
  const json created = ok_json(call("add_env_entry", add_args(file_id(detail, ".env.local"), "NEW", "x")));
  EXPECT_EQ(read_file(root("add") / ".env.local"), "NEW=x\n");
  // The gone file's rows go with it: the entries are those of the new text.
  EXPECT_EQ(entry_lines(created, ".env.local"), "NEW:1");
}

TEST_F(EditsIntegration, AddRefusesBeforeTheFileIsTouched) {
  const json detail = import_project("add-refusals", {{".env", "A=1\nB=2\n"}});
  const std::string file = file_id(detail, ".env");
  const fs::path env = root("add-refusals") / ".env";
  const ino_t inode = inode_of(env);

  EXPECT_EQ(call("add_env_entry", add_args(file, "A", "again")), kDuplicate);
  EXPECT_EQ(call("add_env_entry", add_args(file, "A B", "x")), "err\t\"invalid env key: A B\"");
  EXPECT_EQ(call("add_env_entry", add_args(file, "#X", "x")), "err\t\"invalid env key: #X\"");
  EXPECT_EQ(call("add_env_entry", add_args(file, "", "x")), "err\t\"invalid env key: \"");
  EXPECT_EQ(call("add_env_entry", add_args(file, "C", "x\ny")), "err\t\"env value must be a single line\"");
  EXPECT_EQ(call("add_env_entry", add_args("no-such-file", "C", "x")), "err\t\"not found: env file\"");

  EXPECT_EQ(read_file(env), "A=1\nB=2\n");
  EXPECT_EQ(inode_of(env), inode);
  EXPECT_EQ(
      entry_lines(ok_json(call("get_project_detail", json{{"projectId", detail["project"]["id"]}}.dump())),
                  ".env"),
      "A:1 B:2");
  EXPECT_EQ(snapshots(file, "Entry added"), 0);
}

TEST_F(EditsIntegration, DeleteRemovesTheLineAndRenumbersTheRest) {
  const json detail = import_project(
      "delete",
      {{".env", "A=1\r\n# note\r\nB=2\r\nC=3\r\n"}, {".env.one", "ONLY=1\n"}, {".env.gone", "G1=1\nG2=2\n"}});
  const std::string file = file_id(detail, ".env");
  const json after = ok_json(call("delete_env_entry", delete_args(entry_id(detail, ".env", "A"))));
  EXPECT_EQ(read_file(root("delete") / ".env"), "# note\nB=2\nC=3\n");
  EXPECT_EQ(entry_lines(after, ".env"), "B:2 C:3");
  EXPECT_EQ(stored_hash(file), hash_content("# note\nB=2\nC=3\n"));
  EXPECT_EQ(snapshots(file, "Entry deleted"), 1);

  // The last key leaves an empty file, not a lone line feed.
  const json emptied = ok_json(call("delete_env_entry", delete_args(entry_id(detail, ".env.one", "ONLY"))));
  EXPECT_EQ(fs::file_size(root("delete") / ".env.one"), 0u);
  EXPECT_EQ(entry_lines(emptied, ".env.one"), "");

  // A file gone from disk stays gone; only the row goes.
  const std::string gone = file_id(detail, ".env.gone");
  const std::string gone_hash = stored_hash(gone);
  fs::remove(root("delete") / ".env.gone");
  const json without = ok_json(call("delete_env_entry", delete_args(entry_id(detail, ".env.gone", "G1"))));
  EXPECT_FALSE(fs::exists(root("delete") / ".env.gone"));
  EXPECT_EQ(entry_lines(without, ".env.gone"), "G2:2");
  EXPECT_EQ(stored_hash(gone), gone_hash);
  EXPECT_EQ(snapshots(gone, "Entry deleted"), 1);

  EXPECT_EQ(call("delete_env_entry", delete_args("no-such-entry")), "err\t\"not found: env entry\"");
}

// Stored line numbers that point at a comment (as entries generated without
// writing the file, or files whose hash is unknown, can have) never cost the
// comment: the edit goes to the key's own line.
TEST_F(EditsIntegration, EditsGoToTheKeysOwnLineWhenTheStoredLinePointsElsewhere) {
  const json detail = import_project("stale-lines", {{".env", "A=1\nB=2\n# trailing comment\n"}});
  const std::string a = entry_id(detail, ".env", "A");
  const std::string b = entry_id(detail, ".env", "B");
  execute("UPDATE env_entries SET line_number = 3 WHERE id IN (?1, ?2)", {a, b});
  const fs::path env = root("stale-lines") / ".env";

  ASSERT_TRUE(call("update_env_value", update_args(a, "new")).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "A=new\nB=2\n# trailing comment\n");

  const json after = ok_json(call("delete_env_entry", delete_args(b)));
  EXPECT_EQ(read_file(env), "A=new\n# trailing comment\n");
  EXPECT_EQ(entry_lines(after, ".env"), "A:1");
}

TEST_F(EditsIntegration, ReorderMovesTheMostDisplacedLine) {
  const std::string text = "# leading comment\nA=1\nB=2\nC=3\nD=4\n";
  const json detail = import_project(
      "reorder", {{".env.one", text}, {".env.two", text}, {".env.three", text}, {".env.four", text}});
  struct Case {
    std::string file;
    std::vector<std::string> order;
    std::string written;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {".env.one", {"B", "C", "D", "A"}, "# leading comment\nB=2\nC=3\nD=4\nA=1\n", "B:2 C:3 D:4 A:5"},
      {".env.two", {"D", "A", "B", "C"}, "# leading comment\nD=4\nA=1\nB=2\nC=3\n", "D:2 A:3 B:4 C:5"},
      {".env.three", {"B", "A", "C", "D"}, "# leading comment\nB=2\nA=1\nC=3\nD=4\n", "B:2 A:3 C:4 D:5"},
      {".env.four", {"B", "A", "D", "C"}, "# leading comment\nA=1\nB=2\nD=4\nC=3\n", "A:2 B:3 D:4 C:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> ids;
    for (const std::string& key : c.order) ids.push_back(entry_id(detail, c.file, key));
    const std::string file = file_id(detail, c.file);
    const json after = ok_json(call("reorder_env_entries", reorder_args(file, ids)));
    EXPECT_EQ(read_file(root("reorder") / c.file), c.written);
    EXPECT_EQ(entry_lines(after, c.file), c.lines);
    EXPECT_EQ(stored_hash(file), hash_content(c.written));
    EXPECT_EQ(snapshots(file, "Entries reordered"), 1);
  }
}

TEST_F(EditsIntegration, ReorderThatMovesNothingWritesNothing) {
  const json detail =
      import_project("reorder-none", {{".env", "A=1\r\nB=2\r\nC=3\r\n"}, {".env.other", "X=1\nY=2\nZ=3\n"}});
  const std::string file = file_id(detail, ".env");
  const std::string a = entry_id(detail, ".env", "A");
  const std::string b = entry_id(detail, ".env", "B");
  const std::string c = entry_id(detail, ".env", "C");
  const fs::path env = root("reorder-none") / ".env";
  const ino_t inode = inode_of(env);
  const std::string before = read_file(env);
  const std::string entries_before = entry_row(a) + entry_row(b) + entry_row(c);

  const std::vector<std::vector<std::string>> requests = {
      {},
      {b, a},
      {b, a, c, a},
      {a, b, c},
      {entry_id(detail, ".env.other", "Z"), entry_id(detail, ".env.other", "X"),
       entry_id(detail, ".env.other", "Y")},
  };
  for (const auto& ids : requests) {
    SCOPED_TRACE(testing::PrintToString(ids));
    const json after = ok_json(call("reorder_env_entries", reorder_args(file, ids)));
    EXPECT_EQ(entry_lines(after, ".env"), "A:1 B:2 C:3");
  }
  // The line numbers sent play no part.
  EXPECT_TRUE(call("reorder_env_entries", request_args({{"env_file_id", file},
                                                        {"items",
                                                         {{{"entry_id", a}, {"new_line_number", 0}},
                                                          {{"entry_id", b}, {"new_line_number", 0}},
                                                          {{"entry_id", c}, {"new_line_number", 0}}}}}))
                  .starts_with("ok\t"));
  EXPECT_EQ(
      call("reorder_env_entries",
           request_args({{"env_file_id", file}, {"items", {{{"entry_id", a}, {"new_line_number", 1.5}}}}})),
      "err\t\"invalid args `request` for command `reorder_env_entries`: invalid type: floating point `1.5`, "
      "expected i64\"");
  EXPECT_EQ(read_file(env), before);
  EXPECT_EQ(inode_of(env), inode);
  EXPECT_EQ(entry_row(a) + entry_row(b) + entry_row(c), entries_before);
  EXPECT_EQ(snapshots(file, "Entries reordered"), 0);

  // A file gone from disk: refused while its hash is stored.
  fs::remove(env);
  EXPECT_EQ(call("reorder_env_entries", reorder_args(file, {b, a, c})), kModified);
  EXPECT_TRUE(call("reorder_env_entries", reorder_args(file, {a, b, c})).starts_with("ok\t"));
  EXPECT_FALSE(fs::exists(env));
  // Only a missing file reads as empty: one that is not UTF-8 is an error.
  write_file(env, "A=\xff\nB=2\nC=3\n");
  execute("UPDATE env_files SET file_hash = ?1 WHERE id = ?2", {hash_content("A=\xff\nB=2\nC=3\n"), file});
  EXPECT_EQ(call("reorder_env_entries", reorder_args(file, {b, a, c})),
            "err\t\"io error: stream did not contain valid UTF-8\"");
  EXPECT_EQ(read_file(env), "A=\xff\nB=2\nC=3\n");
  EXPECT_EQ(snapshots(file, "Entries reordered"), 0);
}

TEST_F(EditsIntegration, WriteEnvFileRewritesListedLinesWithoutASnapshot) {
  const json detail = import_project("write-back", {{".env", "A=1\nB=2"}, {".env.other", "O=1\n"}});
  const std::string file = file_id(detail, ".env");
  const fs::path env = root("write-back") / ".env";
  const std::string args = request_args({{"env_file_id", file}, {"entry_ids", json::array()}});
  ASSERT_TRUE(call("write_env_file", args).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "A=1\nB=2\n");
  EXPECT_EQ(stored_hash(file), hash_content("A=1\nB=2\n"));

  // An entry of another file is refused before the file is touched.
  EXPECT_EQ(call("write_env_file",
                 request_args({{"env_file_id", file}, {"entry_ids", {entry_id(detail, ".env.other", "O")}}})),
            "err\t\"database error: Query returned no rows\"");
  EXPECT_EQ(read_file(env), "A=1\nB=2\n");
  EXPECT_EQ(
      call("write_env_file", request_args(json::array({file, json::array({entry_id(detail, ".env", "B")})})))
          .substr(0, 3),
      "ok\t");
  EXPECT_EQ(read_file(env), "A=1\nB=2\n");

  // A file that is not UTF-8 is an error, never taken for empty text.
  write_file(env, "A=\xff\n");
  execute("UPDATE env_files SET file_hash = ?1 WHERE id = ?2", {hash_content("A=\xff\n"), file});
  EXPECT_EQ(call("write_env_file", args), "err\t\"io error: stream did not contain valid UTF-8\"");
  EXPECT_EQ(read_file(env), "A=\xff\n");
  EXPECT_EQ(text_of("SELECT count(*) FROM version_snapshots WHERE env_file_id = ?1", file), "0");
}

// The guard, the file and its stored hash go together: a hash that cannot
// be stored puts the old text back, and a database another process holds
// lets nothing be written.
TEST_F(EditsIntegration, WriteEnvFileLeavesFileAndStoredHashAgreeingWhenItFails) {
  const json detail = import_project("write-bracket", {{".env", "A=1\nB=2"}});
  const std::string file = file_id(detail, ".env");
  const fs::path env = root("write-bracket") / ".env";
  const std::string args =
      request_args({{"env_file_id", file}, {"entry_ids", {entry_id(detail, ".env", "B")}}});
  const std::string hash = stored_hash(file);
  ASSERT_EQ(hash, hash_content("A=1\nB=2"));

  execute(
      "CREATE TRIGGER refuse_hashes BEFORE UPDATE OF file_hash ON env_files "
      "BEGIN SELECT RAISE(ABORT, 'hashes refused'); END");
  EXPECT_EQ(call("write_env_file", args), "err\t\"database error: hashes refused\"");
  execute("DROP TRIGGER refuse_hashes");
  EXPECT_EQ(read_file(env), "A=1\nB=2");
  EXPECT_EQ(stored_hash(file), hash);

  {
    auto other = database();
    ASSERT_TRUE(other->execute("BEGIN IMMEDIATE").ok());
    EXPECT_EQ(call("write_env_file", args), "err\t\"database error: database is locked\"");
    ASSERT_TRUE(other->execute("ROLLBACK").ok());
  }
  EXPECT_EQ(read_file(env), "A=1\nB=2");
  EXPECT_EQ(stored_hash(file), hash);

  ASSERT_TRUE(call("write_env_file", args).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "A=1\nB=2\n");
  EXPECT_EQ(stored_hash(file), hash_content("A=1\nB=2\n"));
}

// Every command that writes an env file removes the writer's old leftover
// temporary files from the folders of the project's env files, the written
// one's and the others', and keeps a young one that a write in progress may
// still rename.
TEST_F(EditsIntegration, EveryWriteRemovesTheWritersOldLeftoversBesideTheProjectsFiles) {
  using namespace std::chrono_literals;
  json detail = import_project("write-leftovers", {{".env", "A=1\nB=2\n"}, {"web/.env.local", "C=3\n"}});
  const fs::path project = root("write-leftovers");
  const std::string leftover = ".keyloft-write-00000000000000a1.tmp";
  const std::string fresh = ".keyloft-write-00000000000000b1.tmp";
  struct Step {
    const char* command;
    std::function<std::string(const json&)> args;
  };
  const std::vector<Step> steps = {
      {"update_env_value", [](const json& d) { return update_args(entry_id(d, ".env", "A"), "10"); }},
      {"add_env_entry", [](const json& d) { return add_args(file_id(d, ".env"), "D", "4"); }},
      {"reorder_env_entries",
       [](const json& d) {
         return reorder_args(file_id(d, ".env"),
                             {entry_id(d, ".env", "B"), entry_id(d, ".env", "A"), entry_id(d, ".env", "D")});
       }},
      {"delete_env_entry", [](const json& d) { return delete_args(entry_id(d, ".env", "D")); }},
      {"write_env_file",
       [](const json& d) {
         return request_args({{"env_file_id", file_id(d, "web/.env.local")}, {"entry_ids", json::array()}});
       }},
      {"create_env_file_from_existing",
       [](const json& d) {
         return request_args(
             {{"source_env_file_id", file_id(d, ".env")}, {"target_relative_path", ".env.staging"}});
       }},
  };
  write_file_aged(project / fresh, "A=plain\n", 0s);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    write_file_aged(project / leftover, "A=plain\n", 2min);
    write_file_aged(project / "web" / leftover, "C=plain\n", 2min);
    const std::string reply = call(step.command, step.args(detail));
    ASSERT_TRUE(reply.starts_with("ok\t")) << reply;
    detail = ok_json(reply);
    EXPECT_FALSE(fs::exists(project / leftover));
    EXPECT_FALSE(fs::exists(project / "web" / leftover));
    EXPECT_TRUE(fs::exists(project / fresh));
  }
  EXPECT_EQ(read_file(project / ".env"), "B=2\nA=10\n");
}

TEST_F(EditsIntegration, WritesStayInsideTheProject) {
  const json detail = import_project("inside", {{".env", "A=1\n"}, {"config/.env", "C=1\n"}});
  write_file(*work_ / "outside" / ".env", "A=1\n");
  write_file(*work_ / "outside-config" / ".env", "C=1\n");
  const std::string file = file_id(detail, ".env");

  execute("UPDATE env_files SET relative_path = '../outside/.env' WHERE id = ?1", {file});
  EXPECT_EQ(call("update_env_value", update_args(entry_id(detail, ".env", "A"), "2")),
            "err\t\"target env file path must stay inside the project\"");
  EXPECT_EQ(call("add_env_entry", add_args(file, "B", "2")),
            "err\t\"target env file path must stay inside the project\"");
  EXPECT_EQ(read_file(*work_ / "outside" / ".env"), "A=1\n");

  // A folder swapped for a link to the outside, with the same content there.
  fs::remove_all(root("inside") / "config");
  fs::create_directory_symlink(*work_ / "outside-config", root("inside") / "config");
  EXPECT_EQ(call("update_env_value", update_args(entry_id(detail, "config/.env", "C"), "2")),
            "err\t\"config is a link; a file written there is not read back by a scan\"");
  EXPECT_EQ(read_file(*work_ / "outside-config" / ".env"), "C=1\n");
}

// A failure inside the transaction rolls the database back and leaves no
// transaction open: the next commands work, and the file written before the
// failure is then refused until a rescan, as the stored hash was rolled back.
TEST_F(EditsIntegration, AFailureInsideTheTransactionRollsBackAndTheNextCommandWorks) {
  const json detail = import_project("rollback", {{".env", "A=1\n"}});
  const std::string file = file_id(detail, ".env");
  const std::string a = entry_id(detail, ".env", "A");
  const std::string row_before = entry_row(a);
  const std::string hash_before = stored_hash(file);
  execute(
      "CREATE TRIGGER refuse_snapshots BEFORE INSERT ON version_snapshots "
      "BEGIN SELECT RAISE(ABORT, 'snapshots refused'); END");

  EXPECT_EQ(call("update_env_value", update_args(a, "2")), "err\t\"database error: snapshots refused\"");
  // This write needs the database's write lock: none is left held.
  execute("DROP TRIGGER refuse_snapshots");
  EXPECT_EQ(entry_row(a), row_before);
  EXPECT_EQ(stored_hash(file), hash_before);
  EXPECT_EQ(read_file(root("rollback") / ".env"), "A=2\n");

  EXPECT_EQ(call("reveal_env_value", reveal_args(a)), "ok\t\"1\"");
  EXPECT_EQ(call("update_env_value", update_args(a, "3")), kModified);
  ASSERT_TRUE(
      call("rescan_project", json{{"projectId", detail["project"]["id"]}}.dump()).starts_with("ok\t"));
  const json rescanned =
      ok_json(call("get_project_detail", json{{"projectId", detail["project"]["id"]}}.dump()));
  const std::string a_now = entry_id(rescanned, ".env", "A");
  EXPECT_TRUE(call("update_env_value", update_args(a_now, "3")).starts_with("ok\t"));
  EXPECT_EQ(read_file(root("rollback") / ".env"), "A=3\n");
}

// The findings of a detail as a rescan stores them again: every member but
// the row's own id, in the listed order, with the project's count.
json findings_of(const json& detail) {
  json findings = {{"count", detail["project"]["health_issue_count"]}};
  for (const char* list : {"health", "git"}) {
    findings[list] = json::array();
    for (json finding : detail[list]) {
      finding.erase("id");
      findings[list].push_back(std::move(finding));
    }
  }
  return findings;
}

// How much of a detail a rescan stores again after a write.
enum class Follows {
  // The files on disk and the counts.
  Everything,
  // The files on disk: the write leaves the rows of a file a rescan drops
  // (gone, or now a link), so the counts still include it.
  FilesOnDisk,
  // The findings only: the write stores entries that the file does not hold.
  Findings,
};

// The stored files of a detail that are regular files on disk, as a rescan
// stores them again: hash, entries with their ids (a rescan keeps them) but
// without their times, parse issues without their ids; with the key count.
json files_of(const json& detail, const fs::path& folder, Follows follows) {
  json files = json::object();
  for (const json& file : detail["env_files"]) {
    const std::string path = file["relative_path"].get<std::string>();
    if (!fs::is_regular_file(fs::symlink_status(folder / path))) continue;
    json entries = json::array();
    for (json entry : file["entries"]) {
      entry.erase("updated_at");
      entries.push_back(std::move(entry));
    }
    json issues = json::array();
    for (json issue : file["parse_issues"]) {
      issue.erase("id");
      issues.push_back(std::move(issue));
    }
    files[path] = {{"file_hash", file["file_hash"]}, {"entries", entries}, {"parse_issues", issues}};
  }
  json stored = {{"files", files}};
  if (follows == Follows::Everything) stored["key_count"] = detail["project"]["key_count"];
  return stored;
}

// The keys of a file in the detail, "KEY:line" in the listed order, with its
// parse issues as "type:line".
std::string keys_and_issues(const json& detail, const std::string& relative_path) {
  std::string text = entry_lines(detail, relative_path);
  for (const json& issue : file_of(detail, relative_path)["parse_issues"]) {
    text +=
        " " + issue["issue_type"].get<std::string>() + ":" + std::to_string(issue["line_number"].get<int>());
  }
  return text;
}

// Every command that writes an env file (or the entries stored for one)
// leaves the findings that a rescan of the same files then stores, and the
// written file's entries and parse issues as a rescan stores them: in its
// reply and in the next detail.
TEST_F(EditsIntegration, EveryWriteLeavesTheFindingsARescanStores) {
  const std::map<std::string, std::string> fixture = {
      {".gitignore", ".env\n.env.local\n"},
      {".env", "# settings\nA=1\nAWS_BUCKET=\n\nB=2\nTOKEN=changeme\n"},
      {".env.example", "A=\nAWS_BUCKET=\nC=\n"},
      {".env.local", "L=1\n"},
      {".env.dup", "FOO=first\nBAR=tender\nFOO=last\n"},
  };
  struct Write {
    std::string name;
    std::string command;
    std::function<std::string(const json&)> args;
    // Run on the project folder and its imported detail before the write.
    std::function<void(const fs::path&, const json&)> before = [](const fs::path&, const json&) {};
    Follows follows = Follows::Everything;
    // Checks the write's detail.
    std::function<void(const fs::path&, const json&)> check = [](const fs::path&, const json&) {};
  };
  auto key = [](const json& d, const std::string& k) { return entry_id(d, ".env", k); };
  std::string duplicate_id;
  auto env = [](const json& d) { return file_id(d, ".env"); };
  auto example = [](const json& d) { return file_id(d, ".env.example"); };
  auto generate = [](const json& d) {
    return request_args({{"example_env_file_id", file_id(d, ".env.example")},
                         {"target_env_file_id", file_id(d, ".env.local")},
                         {"default_value", nullptr}});
  };
  const std::vector<Write> writes = {
      {"update-from-empty", "update_env_value",
       [&](const json& d) { return update_args(key(d, "AWS_BUCKET"), "bucket-1"); }},
      {"update-to-empty", "update_env_value", [&](const json& d) { return update_args(key(d, "A"), ""); }},
      {"update-a-duplicate", "update_env_value",
       [&](const json& d) { return update_args(entry_id(d, ".env.dup", "FOO"), "new"); }},
      {"add-empty", "add_env_entry", [&](const json& d) { return add_args(env(d), "NEW_EMPTY", ""); }},
      // The blank line's parse issue moves up with the lines below the key.
      {"delete", "delete_env_entry", [&](const json& d) { return delete_args(key(d, "AWS_BUCKET")); }},
      // One of two definitions deleted: the one that remains is the entry,
      // under the id it had, and the duplicate's parse issue goes with it.
      {"delete-a-duplicate", "delete_env_entry",
       [&](const json& d) { return delete_args(entry_id(d, ".env.dup", "FOO")); },
       [&](const fs::path&, const json& d) { duplicate_id = entry_id(d, ".env.dup", "FOO"); },
       Follows::Everything,
       [&](const fs::path& folder, const json& d) {
         EXPECT_EQ(read_file(folder / ".env.dup"), "FOO=first\nBAR=tender\n");
         EXPECT_EQ(keys_and_issues(d, ".env.dup"), "FOO:1 BAR:2");
         EXPECT_EQ(entry_id(d, ".env.dup", "FOO"), duplicate_id);
         EXPECT_EQ(d["project"]["key_count"], 10);
       }},
      {"reorder", "reorder_env_entries",
       [&](const json& d) {
         return reorder_args(env(d), {key(d, "TOKEN"), key(d, "A"), key(d, "AWS_BUCKET"), key(d, "B")});
       }},
      {"write-back", "write_env_file",
       [&](const json& d) {
         return request_args({{"env_file_id", file_id(d, ".env.dup")},
                              {"entry_ids", json::array({entry_id(d, ".env.dup", "BAR")})}});
       }},
      // The generated entries reach the file.
      {"write-back-generated", "write_env_file",
       [&](const json& d) {
         const std::string local = file_id(d, ".env.local");
         json ids = json::array();
         for (const char* k : {"A", "AWS_BUCKET", "C"}) {
           ids.push_back(text_of(
               "SELECT id FROM env_entries WHERE env_file_id = ?1 AND key_name = '" + std::string(k) + "'",
               local));
         }
         return request_args({{"env_file_id", local}, {"entry_ids", ids}});
       },
       [&](const fs::path&, const json& d) {
         ASSERT_TRUE(call("generate_from_example", generate(d)).starts_with("ok\t"));
       }},
      {"copy", "create_env_file_from_existing",
       [&](const json& d) {
         return request_args({{"source_env_file_id", env(d)}, {"target_relative_path", ".env.copy"}});
       }},
      {"from-example", "create_env_file_from_example",
       [&](const json& d) {
         return request_args({{"example_env_file_id", example(d)},
                              {"target_relative_path", "web/.env.test"},
                              {"value_mode", "placeholder"}});
       }},
      {"export", "export_redacted_env_file",
       [&](const json& d) {
         return request_args({{"source_env_file_id", env(d)},
                              {"target_relative_path", ".env.shared"},
                              {"value_mode", "empty"}});
       }},
      {"missing-keys", "add_missing_keys_from_example",
       [&](const json& d) {
         return request_args(
             {{"example_env_file_id", example(d)}, {"target_env_file_id", env(d)}, {"value_mode", "empty"}});
       }},
      // Generated entries live in the database until the file gets their
      // lines; a rescan drops them.
      {"generate", "generate_from_example", generate, [](const fs::path&, const json&) {}, Follows::Findings},
      // The file is gone from disk and the .gitignore no longer covers it:
      // the add creates it, and its git-safety findings are found anew.
      {"add-creates", "add_env_entry",
       [&](const json& d) { return add_args(file_id(d, ".env.local"), "L2", ""); },
       [](const fs::path& folder, const json&) {
         fs::remove(folder / ".env.local");
         write_file(folder / ".gitignore", ".env\n");
       }},
      {"delete-in-a-gone-file", "delete_env_entry",
       [&](const json& d) { return delete_args(entry_id(d, ".env.local", "L")); },
       [](const fs::path& folder, const json&) { fs::remove(folder / ".env.local"); }, Follows::FilesOnDisk},
      // A scan passes links over: the file the link leads to, outside the
      // project, is read by no write either.
      {"beside-a-link-out", "update_env_value", [&](const json& d) { return update_args(key(d, "B"), "3"); },
       [&](const fs::path& folder, const json&) {
         write_file(*work_ / "outside-findings" / ".env.local",
                    "OUTSIDE_EMPTY=\nOUTSIDE_DUP=1\nOUTSIDE_DUP=2\n");
         fs::remove(folder / ".env.local");
         fs::create_symlink(*work_ / "outside-findings" / ".env.local", folder / ".env.local");
       },
       Follows::FilesOnDisk,
       [](const fs::path&, const json& d) {
         EXPECT_EQ(d.dump().find("OUTSIDE_"), std::string::npos) << d.dump();
         EXPECT_EQ(keys_and_issues(d, ".env.local"), "L:1");
       }},
  };
  // The stored times of the project's files: relative path -> last_modified_at|updated_at.
  auto file_times = [](const json& detail) {
    std::map<std::string, std::string> times;
    auto db = database();
    auto query = db->prepare(
        "SELECT relative_path, last_modified_at || '|' || updated_at FROM env_files WHERE project_id = ?1");
    query->bind(1, detail["project"]["id"].get<std::string>());
    while (query->step().value()) times[query->text(0).value()] = query->text(1).value();
    return times;
  };
  // The commands that write the file themselves; the others rescan, which
  // stores the file's own time.
  const std::set<std::string> guarded = {"update_env_value", "add_env_entry", "delete_env_entry",
                                         "reorder_env_entries", "write_env_file"};
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    const std::string name = "findings-" + write.name;
    const json detail = import_project(name, fixture);
    const std::string project_args = json{{"projectId", detail["project"]["id"]}}.dump();
    write.before(root(name), detail);
    const std::map<std::string, std::string> times_before = file_times(detail);

    const std::string reply = call(write.command, write.args(detail));
    ASSERT_TRUE(reply.starts_with("ok\t")) << reply;
    // A written file's row carries the command's one time in both columns.
    if (guarded.contains(write.command)) {
      for (const auto& [path, times] : file_times(detail)) {
        if (times == times_before.at(path)) continue;
        const std::size_t bar = times.find('|');
        EXPECT_EQ(times.substr(0, bar), times.substr(bar + 1)) << path;
      }
    }
    const json next = ok_json(call("get_project_detail", project_args));
    const json written = ok_json(reply).is_object() ? ok_json(reply) : next;
    EXPECT_EQ(findings_of(next), findings_of(written));
    EXPECT_EQ(files_of(next, root(name), write.follows), files_of(written, root(name), write.follows));
    write.check(root(name), written);

    ASSERT_TRUE(call("rescan_project", project_args).starts_with("ok\t"));
    const json rescanned = ok_json(call("get_project_detail", project_args));
    EXPECT_EQ(findings_of(written), findings_of(rescanned));
    if (write.follows != Follows::Findings) {
      EXPECT_EQ(files_of(written, root(name), write.follows), files_of(rescanned, root(name), write.follows));
    }
  }
}

constexpr char kUnclosedQuote[] =
    "err\t\"env value opens a quote that its line does not close: edit it in the file itself\"";

// A value that other tools read on past its line (a quote its line does not
// close) is not rewritten, removed or moved through its first line; every
// other entry of the file is edited as before, its own line only.
TEST_F(EditsIntegration, AValueThatOpensAQuoteItsLineDoesNotCloseIsLeftToTheFile) {
  const std::string text = "A=1\nTEST=\"line one\nline two\nline three\"\nQ= '\nB=2\n";
  const json detail = import_project("unclosed", {{".env", text}});
  const std::string file = file_id(detail, ".env");
  const fs::path env = root("unclosed") / ".env";
  const ino_t inode = inode_of(env);
  const std::string hash = stored_hash(file);
  auto id = [&](const std::string& k) { return entry_id(detail, ".env", k); };

  struct Refused {
    std::string command;
    std::string args;
  };
  const std::vector<Refused> refused = {
      {"update_env_value", update_args(id("TEST"), "one line")},
      {"update_env_value", update_args(id("Q"), "x")},
      {"delete_env_entry", delete_args(id("TEST"))},
      {"delete_env_entry", delete_args(id("Q"))},
      // TEST's line moved below B.
      {"reorder_env_entries", reorder_args(file, {id("A"), id("Q"), id("B"), id("TEST")})},
      // A's line moved directly below Q's, into the rest of its value.
      {"reorder_env_entries", reorder_args(file, {id("TEST"), id("Q"), id("A"), id("B")})},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.command + " " + r.args);
    EXPECT_EQ(call(r.command, r.args), kUnclosedQuote);
    EXPECT_EQ(read_file(env), text);
    EXPECT_EQ(inode_of(env), inode);
    EXPECT_EQ(stored_hash(file), hash);
  }
  EXPECT_EQ(call("reveal_env_value", reveal_args(id("TEST"))), "ok\t\"\\\"line one\"");
  EXPECT_EQ(snapshots(file, "Value updated") + snapshots(file, "Entry deleted") +
                snapshots(file, "Entries reordered"),
            0);

  // Nor does an edit make such a line.
  const std::string leaves_open =
      "err\t\"env value must not open a quote that it does not close: other tools would read the lines after "
      "it "
      "as part of the value\"";
  EXPECT_EQ(call("update_env_value", update_args(id("B"), "\"abc")), leaves_open);
  EXPECT_EQ(call("add_env_entry", add_args(file, "NEW", "'x")), leaves_open);
  EXPECT_EQ(read_file(env), text);

  ASSERT_TRUE(call("update_env_value", update_args(id("B"), "3")).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "A=1\nTEST=\"line one\nline two\nline three\"\nQ= '\nB=3\n");
  // B's line moved above the first key line leaves every value whole.
  ASSERT_TRUE(call("reorder_env_entries", reorder_args(file, {id("B"), id("A"), id("TEST"), id("Q")}))
                  .starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "B=3\nA=1\nTEST=\"line one\nline two\nline three\"\nQ= '\n");
  ASSERT_TRUE(call("delete_env_entry", delete_args(id("A"))).starts_with("ok\t"));
  EXPECT_EQ(read_file(env), "B=3\nTEST=\"line one\nline two\nline three\"\nQ= '\n");
}

TEST(EditsWhileLocked, EveryEditRepliesLockedAndTouchesNothing) {
  TempDir home;
  InvokeSession session(InvokeOptions{home.path()});
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"reveal_env_value", reveal_args("e")},
      {"update_env_value", update_args("e", "v")},
      {"add_env_entry", add_args("f", "K", "v")},
      {"delete_env_entry", delete_args("e")},
      {"reorder_env_entries", reorder_args("f", {"e"})},
      {"write_env_file", request_args({{"env_file_id", "f"}, {"entry_ids", json::array()}})},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(session.call(name, args), kLocked) << name;
  // The request is read first, also while locked.
  EXPECT_EQ(session.call("add_env_entry", request_args({{"env_file_id", "f"}, {"key_name", "K"}})),
            "err\t\"invalid args `request` for command `add_env_entry`: missing field `value`\"");
  EXPECT_EQ(
      session.call("delete_env_entry", R"({"request":5})"),
      "err\t\"invalid args `request` for command `delete_env_entry`: invalid type: integer `5`, expected "
      "struct DeleteEnvEntryRequest\"");
}

}  // namespace
}  // namespace keyloft
