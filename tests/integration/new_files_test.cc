// The commands that create or extend env files from other env files, through
// the headless harness on fixture projects made here: the target-path rules,
// copies and files from the example's keys checked byte for byte on disk, the
// missing keys appended, entries generated without touching the file, and the
// compensation when the rescan inside the transaction fails or the workspace
// database is held by another process.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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

// Both constants are whole replies, the "err" tag, a tab and the quoted JSON message, so they are
// compared with the result of a call as they stand and are not passed through err_reply.
constexpr char kLocked[] = "err\t\"workspace is locked\"";
constexpr char kModified[] =
    "err\t\"env file on disk was modified externally; please reload or rescan first\"";

// Every path below `root`, folders included.
std::set<std::string> tree_of(const fs::path& root) {
  // Directory iteration has no fixed order. The sorted set makes two listings of an unchanged tree
  // equal. It holds names only, so a change of content needs its own check.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(fs::relative(entry.path(), root).string());
  }
  return paths;
}

// Keeps the order of the reply, so comparing the result with a vector also checks how the files
// are sorted.
std::vector<std::string> relative_paths(const json& detail) {
  std::vector<std::string> paths;
  for (const json& file : detail["env_files"]) paths.push_back(file["relative_path"]);
  return paths;
}

// "KEY:line:mask" for every entry of the file, in the reply's order.
std::string entries_of(const json& detail, const std::string& relative_path) {
  std::string text;
  // A file object without "entries" counts as an empty list, so the result is an empty string and
  // not an exception.
  for (const json& entry : file_of(detail, relative_path).value("entries", json::array())) {
    if (!text.empty()) text += " ";
    text += entry["key_name"].get<std::string>() + ":" + std::to_string(entry["line_number"].get<int>()) +
            ":" + entry["masked_value"].get<std::string>();
  }
  return text;
}

// A copy takes no value mode. Its request is the two fields below, and its first possible refusal
// is therefore the file lookup.
std::string copy_args(const std::string& source, const std::string& target) {
  return request_args({{"source_env_file_id", source}, {"target_relative_path", target}});
}
// The source goes in as "example_env_file_id" here, but as "source_env_file_id" in the export
// request, so the two helpers can't replace each other.
std::string example_args(const std::string& example, const std::string& target, const std::string& mode) {
  return request_args(
      {{"example_env_file_id", example}, {"target_relative_path", target}, {"value_mode", mode}});
}
std::string export_args(const std::string& source, const std::string& target, const std::string& mode) {
  return request_args(
      {{"source_env_file_id", source}, {"target_relative_path", target}, {"value_mode", mode}});
}

// One harness for the suite, unlocked once (each key derivation is slow
// under the sanitizers); every test imports projects of its own into it.
class NewFilesIntegration : public HarnessSuite {
 protected:
  static void SetUpTestSuite() { start_seeded_suite("new files passphrase"); }
  static void TearDownTestSuite() { end_suite(); }

  // Everything stored for the project that a new file or a rescan changes.
  static std::string stored_state(const std::string& project_id) {
    // Four parts joined by '|': paths with hashes, entries with id and line, the snapshot count
    // and the scan event count. In SQLite group_concat over no rows is NULL and || passes NULL on,
    // so the project needs at least one env file and one entry for this text to mean anything.
    // Entry values are not part of it.
    return text_of(
        "SELECT (SELECT group_concat(relative_path || '=' || file_hash, ',') FROM env_files "
        "WHERE project_id = ?1) || '|' || (SELECT group_concat(e.id || e.key_name || e.line_number, ',') "
        "FROM env_entries e JOIN env_files f ON f.id = e.env_file_id WHERE f.project_id = ?1) || '|' || "
        "(SELECT count(*) FROM version_snapshots WHERE project_id = ?1) || '|' || "
        "(SELECT count(*) FROM scan_events WHERE project_id = ?1)",
        project_id);
  }
};

TEST_F(NewFilesIntegration, RefusedTargetsCreateNothingAndLeaveNoSnapshot) {
  // The folder .env.dir has a name that the naming rule accepts, so that case below gets as far as
  // the check for an existing path and shows that a folder blocks the target too.
  const json detail = import_project("rules", {{".env", "A=1\n"}, {".env.dir/keep", "x"}});
  const std::string project = detail["project"]["id"];
  const std::string source = file_id(detail, ".env");
  // The tree and the stored rows are both taken before the first call, and compared once after all
  // the refusals.
  const std::set<std::string> tree = tree_of(root("rules"));
  const std::string state = stored_state(project);

  struct Case {
    std::string target;
    std::string error;
  };
  // The cases follow the rule that refuses them: blank, absolute, leaving the project, no file
  // name, wrong name, already there. A lone leading slash counts as leaving the project, while a
  // drive with a slash or a double slash counts as absolute. In " .\.env " the blanks are trimmed
  // and the backslash turned before the message is built, which is why the reply names "./.env".
  const std::vector<Case> cases = {
      {"", "target env file path is required"},
      {" \t ", "target env file path is required"},
      {"C:/tmp/.env", "target env file path must be relative to the project"},
      {"C:\\tmp\\.env", "target env file path must be relative to the project"},
      {"//server/share/.env", "target env file path must be relative to the project"},
      {"/tmp/.env", "target env file path must stay inside the project"},
      {"C:tmp/.env", "target env file path must stay inside the project"},
      {"../.env", "target env file path must stay inside the project"},
      {"config\\..\\..\\.env", "target env file path must stay inside the project"},
      {".", "invalid env file name"},
      {"./", "invalid env file name"},
      {"notes.txt", "target file must be named .env, .env.example, or .env.<mode>"},
      {".envrc", "target file must be named .env, .env.example, or .env.<mode>"},
      {".ENV", "target file must be named .env, .env.example, or .env.<mode>"},
      {"config/settings.env", "target file must be named .env, .env.example, or .env.<mode>"},
      {".env", ".env already exists; choose a new env file path"},
      {" .\\.env ", "./.env already exists; choose a new env file path"},
      {".env.dir", ".env.dir already exists; choose a new env file path"},
  };
  // Each target goes through all three creating commands, which must agree on the rule and its
  // wording. The plain .env also serves as the example, since its name is not what gets refused.
  for (const Case& c : cases) {
    // The assertions are shared by all the cases, so the trace is what tells which target failed.
    SCOPED_TRACE(c.target);
    EXPECT_EQ(call("create_env_file_from_existing", copy_args(source, c.target)), err_reply(c.error));
    EXPECT_EQ(call("create_env_file_from_example", example_args(source, c.target, "placeholder")),
              err_reply(c.error));
    // An empty mode is valid here, so the reply is about the path and not about the mode.
    EXPECT_EQ(call("export_redacted_env_file", export_args(source, c.target, "")), err_reply(c.error));
  }
  // The value mode is read before the file is looked up; the file before the path.
  EXPECT_EQ(call("create_env_file_from_example", example_args("nobody", "..", "Placeholder")),
            err_reply("value mode must be empty or placeholder"));
  // The id and the path are wrong as well, so getting the mode error proves the order. Modes are
  // case-sensitive: "EMPTY" is refused where "empty" passes.
  EXPECT_EQ(call("export_redacted_env_file", export_args("nobody", "..", "EMPTY")),
            err_reply("value mode must be empty or placeholder"));
  EXPECT_EQ(call("create_env_file_from_existing", copy_args("nobody", "..")),
            err_reply("not found: env file"));
  // With a valid mode the lookup is the next check, and it answers before ".." is judged.
  EXPECT_EQ(call("create_env_file_from_example", example_args("nobody", "..", "empty")),
            err_reply("not found: env file"));

  EXPECT_EQ(tree_of(root("rules")), tree);
  // tree_of looks below the project folder only, so a file that "../.env" might leave in the work
  // folder has to be checked separately.
  EXPECT_FALSE(fs::exists(*work_ / ".env"));
  EXPECT_EQ(stored_state(project), state);
}

TEST_F(NewFilesIntegration, ACopyIsByteIdenticalAndListedUnderTheScannersPath) {
  // CRLF endings, a comment, quotes, a blank line and a last line without a newline would not all
  // survive a rewrite from parsed entries, so equal bytes below mean that the content itself was
  // copied.
  const std::string source_text = "# settings\r\nA=1\r\nB=\"two words\"\r\n\r\nC=3";
  const json before = import_project("copy", {{".env", source_text}});
  const std::string project = before["project"]["id"];
  const std::string source = file_id(before, ".env");
  // Counted first so that the test checks the difference and does not depend on how many snapshots
  // an import leaves.
  const std::int64_t snapshots_before = project_snapshots(project);

  const json detail =
      ok_json(call("create_env_file_from_existing", copy_args(source, " config\\.env.staging ")));
  // The target was typed with blanks and a backslash, in a folder the fixture does not have.
  // Finding the file here shows that the path was normalised and the folder created.
  EXPECT_EQ(read_file(root("copy") / "config/.env.staging"), source_text);
  EXPECT_EQ(relative_paths(detail), (std::vector<std::string>{".env", "config/.env.staging"}));
  EXPECT_EQ(entries_of(detail, "config/.env.staging"), "A:2:******** B:3:******** C:5:********");
  EXPECT_EQ(file_of(detail, "config/.env.staging")["file_hash"], hash_content(source_text));
  // One snapshot, of the whole project.
  EXPECT_EQ(project_snapshots(project), snapshots_before + 1);
  // Index 0 is the newest snapshot. The second copy below finds its own reason at the same index.
  EXPECT_EQ(detail["snapshots"][0]["reason"], "Created config/.env.staging from .env");
  EXPECT_TRUE(detail["snapshots"][0]["env_file_id"].is_null());

  // The reason keeps the path as typed; the file is stored as the scanner finds it.
  const json local = ok_json(call("create_env_file_from_existing", copy_args(source, "./.env.local")));
  EXPECT_EQ(read_file(root("copy") / ".env.local"), source_text);
  // .env.local was created last but is listed second, so the order is by path and not by creation.
  EXPECT_EQ(relative_paths(local), (std::vector<std::string>{".env", ".env.local", "config/.env.staging"}));
  EXPECT_EQ(local["snapshots"][0]["reason"], "Created ./.env.local from .env");

  // The source changed on disk since the last scan: refused, nothing created.
  write_file(root("copy") / ".env", "A=changed\n");
  // The bytes on disk no longer match the hash stored at the last scan, and the copy is refused
  // before the target is created.
  EXPECT_EQ(call("create_env_file_from_existing", copy_args(source, ".env.other")), kModified);
  EXPECT_FALSE(fs::exists(root("copy") / ".env.other"));
}

TEST_F(NewFilesIntegration, FromTheExampleEachStoredKeyGetsOneLineWithTheFill) {
  // The example mixes an export prefix, quotes, a trailing comment and a line that is no entry.
  // None of these may reach the generated files, which are built from the stored keys.
  const json before = import_project(
      "example",
      {{".env.example", "# header\nexport API_URL=\"https://x\"\n\nDB_URL=postgres # c\nnot a line\n"},
       {".env.none", "# nothing stored here\n"}});
  const std::string example = file_id(before, ".env.example");

  const json placeholder =
      ok_json(call("create_env_file_from_example", example_args(example, ".env.local", " placeholder ")));
  // One line per key in the example's order. The header, the export prefix, the old values and the
  // comment are gone. The mode was sent with blanks around it, which are trimmed.
  EXPECT_EQ(read_file(root("example") / ".env.local"), "API_URL=CHANGE_ME\nDB_URL=CHANGE_ME\n");
  EXPECT_EQ(placeholder["snapshots"][0]["reason"], "Created .env.local from .env.example");

  const json exported = ok_json(call("export_redacted_env_file", export_args(example, ".env.shared", "")));
  // An empty mode fills in nothing, so the lines end at the equals sign.
  EXPECT_EQ(read_file(root("example") / ".env.shared"), "API_URL=\nDB_URL=\n");
  EXPECT_EQ(entries_of(exported, ".env.shared"), "API_URL:1:empty DB_URL:2:empty");
  EXPECT_EQ(exported["snapshots"][0]["reason"], "Exported .env.shared from .env.example");

  // A source without stored keys gives an empty file, which is listed.
  const json empty = ok_json(
      call("create_env_file_from_example", example_args(file_id(before, ".env.none"), ".env.", "empty")));
  // ".env." passes the naming rule with nothing after the last dot. The type is checked first
  // because an empty file still has to exist.
  EXPECT_TRUE(fs::is_regular_file(root("example") / ".env."));
  EXPECT_EQ(fs::file_size(root("example") / ".env."), 0u);
  // An empty file is stored with the hash of empty content, like any other file.
  EXPECT_EQ(file_of(empty, ".env.")["file_hash"], hash_content(""));
}

TEST_F(NewFilesIntegration, AddMissingKeysAppendsOnlyWhatIsMissingAndOnlyOnce) {
  // The target has a CRLF line, no final newline and API_KEY in capitals, while the example has
  // api_key in lower case.
  const json before = import_project(
      "missing", {{".env.example", "A=\nB=\n\n# c\nC=\napi_key=\n"}, {".env.local", "B=1\r\nAPI_KEY=2"}});
  const std::string project = before["project"]["id"];
  const std::string example = file_id(before, ".env.example");
  const std::string target = file_id(before, ".env.local");
  const std::int64_t snapshots_before = project_snapshots(project);

  const json detail =
      ok_json(call("add_missing_keys_from_example", missing_args(example, target, "placeholder")));
  // The old bytes stay, CRLF included, and a newline is added after "API_KEY=2" so that A does not
  // join that line. B is present and skipped. A, C and api_key follow in the example's order, the
  // last because keys are compared case-sensitively.
  const std::string extended = "B=1\r\nAPI_KEY=2\nA=CHANGE_ME\nC=CHANGE_ME\napi_key=CHANGE_ME\n";
  EXPECT_EQ(read_file(root("missing") / ".env.local"), extended);
  EXPECT_EQ(entries_of(detail, ".env.local"),
            "B:1:******** API_KEY:2:******** A:3:******** C:4:******** api_key:5:********");
  EXPECT_EQ(detail["snapshots"][0]["reason"], "Added missing keys to .env.local from .env.example");
  // Three keys were added in one call, which makes one snapshot and not three.
  EXPECT_EQ(project_snapshots(project), snapshots_before + 1);

  // Nothing missing now: the same detail, no write and no snapshot.
  const std::string state = stored_state(project);
  // The mode differs from the first call, but a key counts as present whatever its value, so the
  // placeholders are not replaced.
  EXPECT_TRUE(
      call("add_missing_keys_from_example", missing_args(example, target, "empty")).starts_with("ok\t"));
  EXPECT_EQ(read_file(root("missing") / ".env.local"), extended);
  EXPECT_EQ(stored_state(project), state);

  // The guards hold even with nothing to add.
  write_file(root("missing") / ".env.local", extended + "# edited\n");
  // The edit adds just a comment and no key is missing, yet the stale hash is still refused.
  EXPECT_EQ(call("add_missing_keys_from_example", missing_args(example, target, "empty")), kModified);
  write_file(root("missing") / ".env.local", "B=\xff\n");
  // Storing the hash of the new bytes gets the call past the check for outside changes, which
  // would otherwise answer first and hide the UTF-8 check.
  execute("UPDATE env_files SET file_hash = ?1 WHERE id = ?2", {hash_content("B=\xff\n"), target});
  EXPECT_EQ(call("add_missing_keys_from_example", missing_args(example, target, "empty")),
            err_reply("target env file contains non-UTF-8 content"));
  EXPECT_EQ(read_file(root("missing") / ".env.local"), "B=\xff\n");

  // The target still holds the invalid byte at this point, so the reply also shows that the
  // projects are compared before the content is judged.
  const json other = import_project("missing-other", {{".env.example", "Z=\n"}});
  EXPECT_EQ(
      call("add_missing_keys_from_example", missing_args(file_id(other, ".env.example"), target, "empty")),
      err_reply("example and target env files must belong to the same project"));
}

// Another env file of the project made unreadable after the import fails the
// rescan inside the bracket: the new file goes, the extended file gets its
// previous bytes back, and the database is as it was.
TEST_F(NewFilesIntegration, ARescanFailingInsideTheBracketLeavesNoTrace) {
  // CRLF and the missing final newline make a restore that rewrites lines differ from one that
  // puts the bytes back.
  const std::string target_text = "# keep\r\nA=1";
  const json before = import_project(
      "broken", {{".env", target_text}, {".env.example", "A=\nZ=\n"}, {".env.other", "B=2\n"}});
  const std::string project = before["project"]["id"];
  // The byte 0xFF can't occur in UTF-8. Neither command below takes this file as source or target,
  // so they get through their own checks and fail in the rescan, which reads the whole project.
  write_file(root("broken") / ".env.other", "B=\xff\n");
  // Taken after the file was broken, which changes the disk and not the database, so it is still
  // the state from the import.
  const std::string state = stored_state(project);
  const std::string utf8_error = err_reply("io error: stream did not contain valid UTF-8");

  EXPECT_EQ(call("create_env_file_from_existing", copy_args(file_id(before, ".env"), "new/.env.copy")),
            utf8_error);
  // The folder made for the copy goes with it.
  EXPECT_FALSE(fs::exists(root("broken") / "new"));
  // Z is missing from .env, so this call does have something to append and later to undo.
  EXPECT_EQ(call("add_missing_keys_from_example",
                 missing_args(file_id(before, ".env.example"), file_id(before, ".env"), "")),
            utf8_error);
  EXPECT_EQ(read_file(root("broken") / ".env"), target_text);
  // Covers both failed calls: no snapshot, scan event, entry or hash may be left from either.
  EXPECT_EQ(stored_state(project), state);
}

TEST_F(NewFilesIntegration, ADatabaseHeldByAnotherProcessCreatesNothing) {
  const json before = import_project("busy", {{".env", "A=1\n"}});
  const std::string source = file_id(before, ".env");
  // SQLite locks belong to a connection, so a second connection in this process can play the other
  // process.
  auto other = database();
  // IMMEDIATE takes the write lock at once, without a write. A plain BEGIN would lock nothing yet,
  // and the command would go through.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE").ok());
  EXPECT_EQ(call("create_env_file_from_existing", copy_args(source, "newdir/.env.x")),
            err_reply("database error: database is locked"));
  // Not even the target's folder may remain when the database refuses the command.
  EXPECT_FALSE(fs::exists(root("busy") / "newdir"));
  ASSERT_TRUE(other->execute("ROLLBACK").ok());
  // The same request succeeds once the lock is released, so the refused attempt left nothing in
  // its way.
  EXPECT_TRUE(call("create_env_file_from_existing", copy_args(source, "newdir/.env.x")).starts_with("ok\t"));
  EXPECT_EQ(read_file(root("busy") / "newdir/.env.x"), "A=1\n");
}

TEST_F(NewFilesIntegration, GenerateStoresEntriesAfterTheLastStoredLineOnly) {
  // The comment and the blank line after B are not stored as entries, which sets the numbering of
  // the generated ones.
  const std::string target_text = "B=1\n# tail\n\n";
  const json before = import_project("generate", {{".env.example", "A=\nB=\nC=\n"}, {".env", target_text}});
  const std::string project = before["project"]["id"];
  const std::string example = file_id(before, ".env.example");
  const std::string target = file_id(before, ".env");
  const std::string hash = stored_hash(target);

  EXPECT_EQ(call("generate_from_example", generate_args(example, target, nullptr)),
            "ok\t[{\"key_name\":\"A\",\"env_file_id\":\"" + target +
                "\",\"line_number\":2},{\"key_name\":\"C\",\"env_file_id\":\"" + target +
                "\",\"line_number\":3}]");
  EXPECT_EQ(read_file(root("generate") / ".env"), target_text);
  // The file was not written, so the stored hash must go on describing the bytes that are on disk.
  EXPECT_EQ(stored_hash(target), hash);
  const json detail = ok_json(call("get_project_detail", json{{"projectId", project}}.dump()));
  EXPECT_EQ(entries_of(detail, ".env"), "B:1:******** A:2:empty C:3:empty");
  EXPECT_EQ(detail["snapshots"][0]["reason"], "Generated from example");
  // This snapshot names the target file, whereas the one for a created file has a null id and
  // covers the project.
  EXPECT_EQ(detail["snapshots"][0]["env_file_id"], target);

  // Nothing left to generate (here in the array form): still a snapshot.
  const std::int64_t snapshots_before = project_snapshots(project);
  // The array form gives the fields by position: example, target, default value. The null has to
  // be sent, as the length is checked.
  EXPECT_EQ(call("generate_from_example", json{{"request", {example, target, nullptr}}}.dump()), "ok\t[]");
  EXPECT_EQ(project_snapshots(project), snapshots_before + 1);

  EXPECT_EQ(call("generate_from_example", generate_args(example, "nobody", nullptr)),
            err_reply("database error: Query returned no rows"));
  // A default value with a line break would spread over two lines of an env file, so it is
  // refused.
  EXPECT_EQ(call("generate_from_example", generate_args(example, target, "a\r\nb")),
            err_reply("env value must be a single line"));
  // Neither refusal adds a snapshot, unlike the successful call that generated nothing.
  EXPECT_EQ(project_snapshots(project), snapshots_before + 1);
}

// The parser cuts a value at " #", so such a default value is refused before
// any row is stored; the others come back from the file once written out.
TEST_F(NewFilesIntegration, GenerateRefusesADefaultValueTheFileWouldCut) {
  const std::vector<CutValueCase>& cases = cut_value_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CutValueCase& c = cases[i];
    SCOPED_TRACE("[" + c.value + "]");
    // A project per case, because once A is stored in a target it is no longer missing and the
    // next value would not be tried.
    const std::string name = "generate-cut-" + std::to_string(i);
    const json before = import_project(name, {{".env.example", "A=\n"}, {".env", "B=1\n"}});
    const std::string project = before["project"]["id"];
    const std::string project_args = json{{"projectId", project}}.dump();
    const std::string target = file_id(before, ".env");
    const std::string state = stored_state(project);

    const std::string reply =
        call("generate_from_example", generate_args(file_id(before, ".env.example"), target, c.value));
    if (!c.accepted) {
      EXPECT_EQ(reply,
                err_reply("env value must not contain \" #\": the file would read the rest as a comment"));
      EXPECT_EQ(stored_state(project), state);
      continue;
    }
    ASSERT_TRUE(reply.starts_with("ok\t")) << reply;
    std::string generated;
    const json detail = ok_json(call("get_project_detail", project_args));
    // The reply to the generate command carries no entry id, so the id is looked up by key in the
    // project detail.
    for (const json& entry : file_of(detail, ".env")["entries"]) {
      if (entry["key_name"] == "A") generated = entry["id"];
    }
    ASSERT_FALSE(generated.empty());
    ASSERT_TRUE(call("write_env_file", request_args({{"env_file_id", target}, {"entry_ids", {generated}}}))
                    .starts_with("ok\t"));
    // The generated entry lands after the existing line, with its value written without added
    // quotes or escapes.
    EXPECT_EQ(read_file(root(name) / ".env"), "B=1\nA=" + c.value + "\n");
    // The rescan parses the written file again, so the reveal below tests what the parser reads
    // and not just what was stored at generation. The entry keeps its id through the rescan, which
    // is why the same id still works.
    ASSERT_TRUE(call("rescan_project", project_args).starts_with("ok\t"));
    EXPECT_EQ(call("reveal_env_value", json{{"entryId", generated}}.dump()), "ok\t" + json(c.value).dump());
  }
}

TEST(NewFilesWhileLocked, EveryCommandReadsItsRequestThenRepliesLocked) {
  // Declared before the session, so it is destroyed after it and the folder outlives its user.
  TempDir home;
  // A session of its own that is never unlocked. The suite's shared one is unlocked at setup and
  // could not show this state.
  InvokeSession session(InvokeOptions{home.path()});
  // The requests are well formed but their ids exist nowhere, so a locked reply also shows that
  // the lock is checked before any lookup. The last one leaves out the default value, which the
  // object form allows.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"create_env_file_from_existing", copy_args("f", ".env.x")},
      {"create_env_file_from_example", example_args("f", ".env.x", "empty")},
      {"export_redacted_env_file", export_args("f", ".env.x", "empty")},
      {"add_missing_keys_from_example", missing_args("f", "g", "empty")},
      {"generate_from_example", request_args({{"example_env_file_id", "f"}, {"target_env_file_id", "g"}})},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(session.call(name, args), kLocked) << name;
  // A malformed request gets its own error and not the locked one, so arguments are parsed before
  // the lock is checked.
  EXPECT_EQ(session.call("create_env_file_from_existing", R"({"request":["f"]})"),
            err_reply("invalid args `request` for command `create_env_file_from_existing`: invalid length 1, "
                      "expected struct CreateEnvFileFromExistingRequest with 2 elements"));
  // The array form can't leave out the default value as the object form above does: two elements
  // are refused, and a null must hold the third place.
  EXPECT_EQ(session.call("generate_from_example", R"({"request":["f","g"]})"),
            err_reply("invalid args `request` for command `generate_from_example`: invalid length 2, "
                      "expected struct GenerateFromExampleRequest with 3 elements"));
  // In the object form a required field that is absent is reported by name, where the array form
  // reports a length.
  EXPECT_EQ(session.call("add_missing_keys_from_example", R"({"request":{"example_env_file_id":"f"}})"),
            err_reply("invalid args `request` for command `add_missing_keys_from_example`: missing field "
                      "`target_env_file_id`"));
}

}  // namespace
}  // namespace keyloft
