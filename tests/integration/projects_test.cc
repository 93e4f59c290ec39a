// The project commands through the headless harness, on fixture folders made
// here: resolving import targets, the first import that creates the
// workspace, the exact project detail, rescan and delete, and the commands
// that work while the workspace is locked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "support/command_args.h"
#include "support/integration_suite.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The spaces at both ends are part of the passphrase. Creating the workspace, importing again and
// unlocking all send this same text, so a path that trimmed it while another did not would fail to
// unlock.
constexpr char kPassphrase[] = " correct horse ";

// The kind is a json value rather than a string so that a case can also send the object form
// {"folder": null}. The path must be valid UTF-8, because dump() throws on other bytes; the tests
// reach odd names through links for that reason.
std::string target_args(const std::string& path, const json& kind) {
  return json{{"request", {{"path", path}, {"kind", kind}}}}.dump();
}

// Builds the request for creating and importing in one call: the target is nested as in
// target_args, with the passphrase and the trust choice beside it.
std::string create_args(const std::string& path, const std::string& kind, const std::string& passphrase,
                        bool trust) {
  return json{
      {"request",
       {{"target", {{"path", path}, {"kind", kind}}}, {"passphrase", passphrase}, {"trust_device", trust}}}}
      .dump();
}

// The plain values of every fixture: none may appear in a list, detail or finding reply.
const std::vector<std::string> kPlainValues = {"sk-live-4f9a2c",      "dup-first-value", "dup-second-value",
                                               "quoted secret value", "real-value-9",    "local-only-secret",
                                               "rescan-secret",       "delete-secret"};

// A plain substring search over the raw reply, so a value is caught in whichever field it turns
// up. It works because none of the values holds a character that JSON would escape; a new secret
// in a fixture is covered once it is added to the list.
void expect_no_plain_value(const std::string& reply) {
  for (const std::string& value : kPlainValues) {
    EXPECT_EQ(reply.find(value), std::string::npos) << value << " leaked in " << reply;
  }
}

// The golden project: three env files with every kind of entry, parse issue,
// health finding and git finding, in an order that leaves no ties.
void make_golden_fixture(const fs::path& root) {
  // Patterns without a slash match at any depth, so config/.env.local is ignored too. Only
  // .env.example stays uncovered, which gives exactly one not_ignored finding.
  write_file(root / ".gitignore", ".env\n.env.local\n");
  // The golden reply depends on these line numbers: comment on 1, API_KEY on 2, EMPTY on 3, TOKEN
  // on 4, a blank on 5 and DUP on 6 and 7. Any changed byte also changes the expected file hash.
  write_file(root / ".env",
             "# service settings\nAPI_KEY=sk-live-4f9a2c\nEMPTY=\nTOKEN=changeme\n\nDUP=dup-first-value\n"
             "DUP=dup-second-value\n");
  // This file is the reference for the missing and extra findings. API_KEY is empty here and the
  // value "example" counts as a placeholder, so it earns findings of its own as well.
  write_file(root / ".env.example", "API_KEY=\nMISSING_KEY=example\n");
  // MISSING_KEY is absent from .env but present here, so it is reported missing once, for .env.
  // LOCAL_ONLY is not in the example file and becomes an extra.
  write_file(root / "config/.env.local",
             "API_KEY=\"quoted secret value\"\nMISSING_KEY=real-value-9\nLOCAL_ONLY=local-only-secret\n");
  // Staging is enough to make .env.example tracked, and without a commit git needs no user name or
  // email. The path stands in single quotes for the shell, so it must not contain one itself.
  const std::string git =
      "cd '" + root.string() + "' && git -c init.defaultBranch=main init -q && git add .env.example";
  ASSERT_EQ(std::system(git.c_str()), 0) << git;
}

// One harness for the suite, unlocked by the first import of the golden
// project (each key derivation is slow under the sanitizers).
class ProjectsIntegration : public HarnessSuite {
 protected:
  // The order matters: the suite supplies the work folder, the fixture must be complete on disk
  // before it is scanned, and the import then creates the workspace and leaves it unlocked for the
  // tests that follow.
  static void SetUpTestSuite() {
    start_suite();
    golden_ = new fs::path(root("golden"));
    make_golden_fixture(*golden_);
    first_import_ = new std::string(create_workspace(*golden_, kPassphrase));
  }
  // Frees the suite's own values before the harness they came from is shut down.
  static void TearDownTestSuite() {
    delete first_import_;
    delete golden_;
    end_suite();
  }

  // Takes the id from the stored reply instead of asking again, so a test can use it whichever
  // other tests ran before it.
  static std::string golden_project_id() {
    return ok_json(*first_import_)["detail"]["project"]["id"].get<std::string>();
  }

  // Both live from suite setup to teardown. first_import_ holds the raw reply, including its "ok"
  // and tab prefix. All tests of the suite share one workspace, so they must leave the golden
  // project unchanged and compare table totals with an earlier count.
  static fs::path* golden_;
  static std::string* first_import_;
};

fs::path* ProjectsIntegration::golden_ = nullptr;
std::string* ProjectsIntegration::first_import_ = nullptr;

// Each refusal is provoked by an input that passes the checks before it, so the table fixes the
// order of the checks as well as their messages.
TEST_F(ProjectsIntegration, PrepareImportTargetResolvesPathsAndRefusesInOrder) {
  const fs::path app = *work_ / "prepare/app";
  write_file(app / ".env", "A=1\n");
  // This name begins with .env but has no dot after it, so it does not fit the .env.<mode>
  // pattern; settings.env fails from the other side, with the right ending and the wrong start.
  write_file(app / ".envrc", "A=1\n");
  write_file(app / "settings.env", "A=1\n");
  fs::create_directories(app / "sub");
  fs::create_symlink(app, *work_ / "prepare/link");
  // The pipe's name would fit .env.<mode>, so the refusal shows that the file type is tested
  // before the name. It must be refused without being read, since opening a pipe with no writer
  // can block.
  ASSERT_EQ(::mkfifo((app / ".env.pipe").c_str(), 0600), 0);
  // Names that are not UTF-8 reached through links whose own names are.
  const fs::path odd = *work_ / "prepare/odd\xff";
  write_file(odd / ".env", "A=1\n");
  fs::create_symlink(odd, *work_ / "prepare/odd-link");
  write_file(app / "bad\xfe", "A=1\n");
  // The link's own name would be accepted as .env.<mode>. The expected "invalid file name" shows
  // that the name is taken from the resolved file, not from the link.
  fs::create_symlink(app / "bad\xfe", app / ".env.bad-name");

  const std::string a = app.string();
  const std::string link = (*work_ / "prepare/link").string();
  const std::string odd_link = (*work_ / "prepare/odd-link").string();
  // The reply has a real tab between "ok" and the JSON. An editor that turns tabs into spaces
  // would break this and the other raw literals.
  const std::string folder_reply = R"(ok	{"target":{"path":")" + a +
                                   R"(","kind":"folder"},"root_path":")" + a +
                                   R"(","focus_relative_path":null})";
  // For a file, the root is the folder that holds it and the focus is its path relative to that
  // root, while the target keeps the full path.
  const std::string env_reply = R"(ok	{"target":{"path":")" + a +
                                R"(/.env","kind":"env_file"},"root_path":")" + a +
                                R"(","focus_relative_path":".env"})";
  // The text itself contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early, hence the extra delimiter.
  const std::string missing = R"~(err	"io error: No such file or directory (os error 2)")~";

  struct Case {
    std::string path;
    json kind;
    std::string reply;
  };
  // Accepted paths come first. The opening row loses its outer blanks and resolves /sub/.. back to
  // the folder; rows through the link give the same reply as the real path. The NUL row needs an
  // explicit length of 2, or the string would stop before the NUL and name the plain folder. In
  // the last row the file name is valid, but its resolved folder is not UTF-8.
  const std::vector<Case> cases = {
      {" \t" + a + "/sub/../ \n", "folder", folder_reply},
      {link, {{"folder", nullptr}}, folder_reply},
      {a, "auto", folder_reply},
      {a + "/.env", "env_file", env_reply},
      {link + "/./sub/../.env", "auto", env_reply},
      // Canonicalised before the kind is looked at.
      {a + "/gone", "folder", missing},
      {a + "/gone", "env_file", missing},
      {a + "/gone", "auto", missing},
      {a + std::string("\0x", 2), "folder", R"~(err	"io error: Invalid argument (os error 22)")~"},
      {a + "/.env", "folder", R"(err	"import target must be a project folder")"},
      {odd_link, "folder", R"(err	"path contains non-UTF-8 characters")"},
      {a, "env_file", R"(err	"import target must be an .env file")"},
      {a + "/.env.pipe", "auto", R"(err	"import target must be an .env file")"},
      {a + "/.env.bad-name", "env_file", R"(err	"invalid file name")"},
      {a + "/.envrc", "env_file",
       R"(err	"selected file must be named .env, .env.example, or .env.<mode>")"},
      {a + "/settings.env", "auto",
       R"(err	"selected file must be named .env, .env.example, or .env.<mode>")"},
      {odd_link + "/.env", "env_file", R"(err	"path contains non-UTF-8 characters")"},
  };
  // Expectations rather than assertions, so one failing row does not hide the rest; the path in
  // the message tells which row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(call("prepare_import_target", target_args(c.path, c.kind)), c.reply) << c.path;
  }
  // Kind names are case sensitive. The root folder exists, so the capital letter alone causes this
  // refusal, which comes while the arguments are being parsed.
  EXPECT_EQ(
      call("prepare_import_target", R"({"request":{"path":"/","kind":"Folder"}})"),
      "err\t\"invalid args `request` for command `prepare_import_target`: unknown variant `Folder`, expected "
      "one of `folder`, `env_file`, `auto`\"");
}

TEST_F(ProjectsIntegration, FirstImportMatchesTheGoldenDetail) {
  // Ids and times are replaced by placeholders, and a repeated number means the same id, so the
  // links between rows are compared too. The totals follow from the fixture: 4 + 2 + 3 entries
  // make key_count 9, with DUP counted once, and 5 warnings, 4 infos and 1 error make
  // health_issue_count 10. The two git findings are not part of that count.
  const std::string golden =
      R"({"detail":{"project":{"id":"<id1>","name":"golden","root_path":"<root>","env_file_count":3,)"
      R"("key_count":9,"health_issue_count":10,"last_scanned_at":"<time>"},"env_files":[)"
      // .env: entries by line, DUP stored once at its last line; issues by line.
      R"({"id":"<id2>","relative_path":".env","environment_name":"default",)"
      R"("file_hash":"32d4b2a707446cd7ca861cb588303cec537e63b0dcb8b22c2d82c63522e7aaba","exists_on_disk":true,)"
      R"("last_modified_at":"<time>","entries":[)"
      R"({"id":"<id3>","env_file_id":"<id2>","key_name":"API_KEY","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":2,"updated_at":"<time>"},)"
      R"({"id":"<id4>","env_file_id":"<id2>","key_name":"EMPTY","masked_value":"empty","value_preview":null,)"
      R"("is_secret":true,"is_empty":true,"is_placeholder":false,"line_number":3,"updated_at":"<time>"},)"
      R"({"id":"<id5>","env_file_id":"<id2>","key_name":"TOKEN","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":true,"line_number":4,"updated_at":"<time>"},)"
      R"({"id":"<id6>","env_file_id":"<id2>","key_name":"DUP","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":7,"updated_at":"<time>"}],)"
      R"("parse_issues":[)"
      R"({"id":"<id7>","env_file_id":"<id2>","issue_type":"comment","line_number":1,"message":"Comment line"},)"
      R"({"id":"<id8>","env_file_id":"<id2>","issue_type":"blank","line_number":5,"message":"Blank line"},)"
      R"({"id":"<id9>","env_file_id":"<id2>","issue_type":"duplicate","line_number":7,)"
      R"("message":"Duplicate key: DUP"}]},)"
      R"({"id":"<id10>","relative_path":".env.example","environment_name":"example",)"
      R"("file_hash":"f44f7fe313af8521f82693dd8b3629639a24c8e05dec3f217b86c4183d54ca12","exists_on_disk":true,"last_modified_at":"<time>","entries":[)"
      R"({"id":"<id11>","env_file_id":"<id10>","key_name":"API_KEY","masked_value":"empty","value_preview":null,)"
      R"("is_secret":true,"is_empty":true,"is_placeholder":false,"line_number":1,"updated_at":"<time>"},)"
      R"({"id":"<id12>","env_file_id":"<id10>","key_name":"MISSING_KEY","masked_value":"********",)"
      R"("value_preview":null,"is_secret":true,"is_empty":false,"is_placeholder":true,"line_number":2,)"
      R"("updated_at":"<time>"}],"parse_issues":[]},)"
      R"({"id":"<id13>","relative_path":"config/.env.local","environment_name":"local",)"
      R"("file_hash":"7e2791c6000b074dd16652e14a281530a29017f18449f84fe14b17cff81b8595","exists_on_disk":true,"last_modified_at":"<time>","entries":[)"
      R"({"id":"<id14>","env_file_id":"<id13>","key_name":"API_KEY","masked_value":"********","value_preview":null,)"
      R"("is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":1,"updated_at":"<time>"},)"
      R"({"id":"<id15>","env_file_id":"<id13>","key_name":"MISSING_KEY","masked_value":"********",)"
      R"("value_preview":null,"is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":2,)"
      R"("updated_at":"<time>"},)"
      R"({"id":"<id16>","env_file_id":"<id13>","key_name":"LOCAL_ONLY","masked_value":"********",)"
      R"("value_preview":null,"is_secret":true,"is_empty":false,"is_placeholder":false,"line_number":3,)"
      R"("updated_at":"<time>"}],"parse_issues":[]}],)"
      // Findings: warning, then info, then error; within a severity by type, then key (none first).
      R"("health":[)"
      R"({"id":"<id17>","project_id":"<id1>","env_file_id":"<id10>","key_name":"API_KEY","severity":"warning",)"
      R"("finding_type":"empty","message":"API_KEY is empty in .env.example"},)"
      R"({"id":"<id18>","project_id":"<id1>","env_file_id":"<id2>","key_name":"EMPTY","severity":"warning",)"
      R"("finding_type":"empty","message":"EMPTY is empty in .env"},)"
      R"({"id":"<id19>","project_id":"<id1>","env_file_id":"<id2>","key_name":"MISSING_KEY","severity":"warning",)"
      R"("finding_type":"missing","message":"MISSING_KEY is missing from .env"},)"
      R"({"id":"<id20>","project_id":"<id1>","env_file_id":"<id10>","key_name":"MISSING_KEY",)"
      R"("severity":"warning","finding_type":"placeholder",)"
      R"("message":"MISSING_KEY looks like a placeholder in .env.example"},)"
      R"({"id":"<id21>","project_id":"<id1>","env_file_id":"<id2>","key_name":"TOKEN","severity":"warning",)"
      R"("finding_type":"placeholder","message":"TOKEN looks like a placeholder in .env"},)"
      R"({"id":"<id22>","project_id":"<id1>","env_file_id":"<id2>","key_name":"DUP","severity":"info",)"
      R"("finding_type":"extra","message":"DUP exists in .env but not in .env.example"},)"
      R"({"id":"<id23>","project_id":"<id1>","env_file_id":"<id2>","key_name":"EMPTY","severity":"info",)"
      R"("finding_type":"extra","message":"EMPTY exists in .env but not in .env.example"},)"
      R"({"id":"<id24>","project_id":"<id1>","env_file_id":"<id13>","key_name":"LOCAL_ONLY","severity":"info",)"
      R"("finding_type":"extra","message":"LOCAL_ONLY exists in config/.env.local but not in .env.example"},)"
      R"({"id":"<id25>","project_id":"<id1>","env_file_id":"<id2>","key_name":"TOKEN","severity":"info",)"
      R"("finding_type":"extra","message":"TOKEN exists in .env but not in .env.example"},)"
      R"({"id":"<id26>","project_id":"<id1>","env_file_id":"<id2>","key_name":null,"severity":"error",)"
      R"("finding_type":"duplicate","message":"Duplicate key: DUP"}],)"
      R"("git":[)"
      R"({"id":"<id27>","project_id":"<id1>","env_file_id":"<id10>","severity":"warning",)"
      R"("finding_type":"not_ignored","message":".env.example is not covered by .gitignore"},)"
      R"({"id":"<id28>","project_id":"<id1>","env_file_id":"<id10>","severity":"error","finding_type":"tracked",)"
      R"("message":".env.example appears to be tracked by git"}],)"
      R"("snapshots":[{"id":"<id29>","project_id":"<id1>","env_file_id":null,"reason":"Initial import",)"
      R"("created_at":"<time>"}]},"focused_env_file_id":null,"was_existing":false})";
  // The prefix is asserted first because substr(3) cuts off exactly "ok" and the tab, and would
  // throw on a shorter reply.
  ASSERT_TRUE(first_import_->starts_with("ok\t")) << *first_import_;
  EXPECT_EQ(normalise_reply(first_import_->substr(3), golden_->string()), golden);
  // Runs on the raw reply, before any placeholder has replaced part of it.
  expect_no_plain_value(*first_import_);
  // An import records one scan event. Importing the same root again adds none, so the count holds
  // in any test order.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_events WHERE project_id = ?1", golden_project_id()), 1);
}

TEST_F(ProjectsIntegration, ImportingTheSameRootAgainChangesNothing) {
  const std::string id = golden_project_id();
  const std::string link = (*work_ / "golden-link").string();
  // The link gives the same folder a second spelling. Projects are matched by resolved root, so
  // this must find the golden project and not add another.
  fs::create_symlink(*golden_, link);
  // Counted over the whole tables, so rows written under a mistakenly created second project would
  // be noticed too.
  const std::int64_t snapshots = count("SELECT COUNT(*) FROM version_snapshots");
  const std::int64_t scans = count("SELECT COUNT(*) FROM scan_events");

  // Also unlocks again and, asked to, trusts the device.
  const json through_link =
      ok_json(call("create_workspace_and_import", create_args(link + "/", "folder", kPassphrase, true)));
  // The id proves that the stored project was found, and root_path that the link's spelling did
  // not replace the resolved one.
  EXPECT_EQ(through_link["was_existing"], true);
  EXPECT_EQ(through_link["detail"]["project"]["id"], id);
  EXPECT_EQ(through_link["detail"]["project"]["root_path"], golden_->string());
  // The trust flag comes from the last argument of create_args, which takes effect although the
  // project and the workspace already exist.
  EXPECT_EQ(call("workspace_status"), R"(ok	{"initialized":true,"unlocked":true,"trusted_device":true})");

  // The blank after .env is trimmed and "auto" recognises a file. Its folder is the golden root,
  // so the project is found and only the focus is new.
  const json file = ok_json(call("import_target", target_args(golden_->string() + "/.env ", "auto")));
  EXPECT_EQ(file["was_existing"], true);
  // Index 0 is .env, since the files are listed by relative path.
  EXPECT_EQ(file["focused_env_file_id"], file["detail"]["env_files"][0]["id"]);
  // Compares the whole detail, including ids and the last scan time, so even a silent rescan would
  // show up here.
  EXPECT_EQ(file["detail"], ok_json(*first_import_)["detail"]);

  // This command takes rootPath at the top level and replies with the detail itself, without the
  // wrapper that carries was_existing and the focus.
  const json plain = ok_json(call("import_project", json{{"rootPath", link + "/"}}.dump()));
  EXPECT_EQ(plain["project"]["id"], id);

  // By now the same root has been imported three more times: through the link, by its file and by
  // import_project.
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_snapshots"), snapshots);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_events"), scans);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE root_path = ?1", golden_->string()), 1);
}

// Input alone must never stop a command abnormally: that would leave the
// workspace lock poisoned for every later command.
TEST_F(ProjectsIntegration, HugeFilesAndNulPathsAreRefusedAndEveryLaterCommandWorks) {
  const fs::path app = *work_ / "huge/app";
  write_file(app / ".env", "A=1\n");
  // The file has to exist before resize_file can stretch it.
  write_file(app / ".env.huge", "");
  std::error_code error;
  // 64 << 30 bytes is 64 GiB, far above the 16 MB limit, and needs the wide type because the shift
  // would overflow an int. The error_code form lets a file system that refuses the size fail the
  // assertion with a message instead of throwing.
  fs::resize_file(app / ".env.huge", std::uintmax_t{64} << 30, error);  // sparse
  ASSERT_FALSE(error) << error.message();

  // Chosen directly, the oversized file is an error; the folder import below leaves it out instead
  // and still succeeds.
  EXPECT_EQ(call("import_target", target_args((app / ".env.huge").string(), "env_file")),
            R"(err	"file is too large to read; limit is 16 MB")");
  // The explicit length of 3 keeps the NUL and what follows it. Cut at the NUL, the path would be
  // the valid folder and the import would succeed.
  EXPECT_EQ(call("import_project", json{{"rootPath", app.string() + std::string("\0/x", 3)}}.dump()),
            R"x(err	"io error: Invalid argument (os error 22)")x");
  // Only .env is stored, although .env.huge has a fitting name. This is also the first proof that
  // the two refusals left the workspace usable.
  const json imported = ok_json(call("import_project", json{{"rootPath", app.string()}}.dump()));
  ASSERT_EQ(imported["env_files"].size(), 1u);
  EXPECT_EQ(imported["env_files"][0]["relative_path"], ".env");
  EXPECT_TRUE(call("workspace_status").starts_with("ok\t"));
  // A rescan meets the huge file again and must pass over it in the same way.
  EXPECT_TRUE(call("rescan_project", project_args(imported["project"]["id"])).starts_with("ok\t"));
}

// Compares three states of one folder: as imported, after a change, a removal and an addition, and
// finally gone from its place.
TEST_F(ProjectsIntegration, RescanReportsWhatChangedOnDisk) {
  const fs::path root = *work_ / "rescan";
  write_file(root / ".env", "A=rescan-secret\n");
  write_file(root / ".env.local", "B=2\n");
  write_file(root / "web/.env", "C=3\n");
  const json imported = ok_json(call("import_target", target_args(root.string(), "folder")));
  ASSERT_EQ(imported["was_existing"], false);
  const std::string id = imported["detail"]["project"]["id"].get<std::string>();

  // Even a rescan that finds no difference is recorded: it accounts for one of the two "Project
  // rescan" snapshots expected further down.
  const std::string unchanged =
      R"(ok	{"added":[],"modified":[],"removed":[],"unchanged":[".env",".env.local","web/.env"],"kept":[]})";
  EXPECT_EQ(call("rescan_project", project_args(id)), unchanged);

  // One change of each sort, with web/.env left alone, so each file lands in a different list and
  // "kept" stays empty.
  write_file(root / ".env", "A=rescan-secret-2\n");
  fs::remove(root / ".env.local");
  write_file(root / ".env.test", "D=4\n");
  EXPECT_EQ(
      call("rescan_project", project_args(id)),
      R"(ok	{"added":[".env.test"],"modified":[".env"],"removed":[".env.local"],"unchanged":["web/.env"],"kept":[]})");

  // Importing a known root serves here as a way to read the detail, because it neither scans again
  // nor adds a snapshot.
  const json after = ok_json(call("import_target", target_args(root.string(), "folder")));
  std::vector<std::string> reasons;
  for (const json& snapshot : after["detail"]["snapshots"])
    reasons.push_back(snapshot["reason"].get<std::string>());
  // Newest first: the rescan with changes, the one without, then the import.
  EXPECT_EQ(reasons, (std::vector<std::string>{"Project rescan", "Project rescan", "Initial import"}));
  std::vector<std::string> paths;
  for (const json& file : after["detail"]["env_files"])
    paths.push_back(file["relative_path"].get<std::string>());
  // Sorted by path. The removed .env.local is gone and .env.test has taken its place between the
  // other two.
  EXPECT_EQ(paths, (std::vector<std::string>{".env", ".env.test", "web/.env"}));

  // A vanished root fails and leaves the project as stored.
  const std::string listed = call("list_projects");
  const std::int64_t rows = count("SELECT COUNT(*) FROM env_entries");
  fs::rename(root, *work_ / "rescan-moved");
  EXPECT_EQ(call("rescan_project", project_args(id)), R"(err	"project path is not a folder")");
  // The raw text is compared, so a changed count or scan time of any project would fail this.
  EXPECT_EQ(call("list_projects"), listed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries"), rows);
  // One import and two successful rescans; the failed one added no snapshot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_snapshots WHERE project_id = ?1", id), 3);
  EXPECT_EQ(call("rescan_project", project_args("no-such-project")), R"(err	"not found: project")");
}

// A write killed between naming its temporary file and renaming it leaves
// that file beside the env file, the values in plain text. The import and
// every rescan remove the writer's own old ones from the folders of the
// project's env files, and nothing else.
TEST_F(ProjectsIntegration, ImportAndRescanRemoveTheWritersOldLeftoversOnly) {
  using namespace std::chrono_literals;
  const fs::path root = *work_ / "leftovers";
  // The writer's names have sixteen hexadecimal digits between the prefix and .tmp. The test
  // varies name, age and folder separately to show that all three must fit before a file is
  // removed.
  const std::string leftover = ".keyloft-write-00000000000000a1.tmp";
  const std::string fresh = ".keyloft-write-00000000000000b1.tmp";
  write_file(root / ".env", "A=1\n");
  write_file(root / "web/.env.local", "B=2\n");
  // In place before the import, so that its own clean-up is tested apart from that of the rescan.
  write_file_aged(root / leftover, "A=plain\n", 2min);
  const json imported = ok_json(call("import_target", target_args(root.string(), "folder")));
  const std::string id = imported["detail"]["project"]["id"].get<std::string>();
  EXPECT_FALSE(fs::exists(root / leftover));

  write_file_aged(root / leftover, "A=plain\n", 2min);
  // At 61 seconds this one must go, while the one of 5 seconds below must stay: the age limit lies
  // between the two. A recent file may belong to a write that is still running.
  write_file_aged(root / "web" / leftover, "B=plain\n", 61s);
  write_file_aged(root / fresh, "A=plain\n", 5s);
  // This has the prefix and the ending but not the digits, and notes.tmp has just the ending. Both
  // are old enough, so the name alone keeps them.
  write_file_aged(root / ".keyloft-write-x.tmp", "A=plain\n", 2min);
  write_file_aged(root / "notes.tmp", "A=plain\n", 2min);
  // No env file in this folder: none of the project's folders.
  write_file_aged(root / "docs" / leftover, "A=plain\n", 2min);
  // The link has a fitting name but points to the real .env. Neither the link nor the file behind
  // it may be lost.
  fs::create_symlink(root / ".env", root / "web" / ".keyloft-write-00000000000000c1.tmp");

  // The temporary files do not count as env files, so neither their presence nor their removal
  // appears as a change.
  EXPECT_EQ(
      call("rescan_project", project_args(id)),
      R"(ok	{"added":[],"modified":[],"removed":[],"unchanged":[".env","web/.env.local"],"kept":[]})");
  EXPECT_FALSE(fs::exists(root / leftover));
  EXPECT_FALSE(fs::exists(root / "web" / leftover));
  for (const fs::path& kept : {root / fresh, root / ".keyloft-write-x.tmp", root / "notes.tmp",
                               root / "docs" / leftover, root / ".env", root / "web/.env.local"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // exists() would follow the link and report on .env, so the link itself is checked with
  // is_symlink().
  EXPECT_TRUE(fs::is_symlink(root / "web" / ".keyloft-write-00000000000000c1.tmp"));
  EXPECT_EQ(read_file(root / ".env"), "A=1\n");
  // A leftover that cannot be removed: the rescan's own test, where the
  // removal fails also for a privileged user.
}

TEST_F(ProjectsIntegration, DeleteRemovesTheProjectAndEveryDependentRow) {
  const fs::path root = *work_ / "delete";
  write_file(root / ".env", "# c\nK=delete-secret\nK=again\nEMPTY=\n");
  const json imported = ok_json(call("import_target", target_args(root.string(), "folder")));
  const std::string id = imported["detail"]["project"]["id"].get<std::string>();
  const std::string files = "(SELECT id FROM env_files WHERE project_id = ?1)";
  // These rows must exist beforehand, or finding none after the delete would prove nothing.
  ASSERT_GT(count("SELECT COUNT(*) FROM parse_issues WHERE env_file_id IN " + files, id), 0);
  ASSERT_GT(count("SELECT COUNT(*) FROM health_findings WHERE project_id = ?1", id), 0);
  ASSERT_GT(count("SELECT COUNT(*) FROM git_findings WHERE project_id = ?1", id), 0);
  // Entries and issues refer to an env file, not to the project. Once the env_files rows are gone
  // the subquery matches nothing and would hide orphans, so the totals are compared instead.
  const std::int64_t entries = count("SELECT COUNT(*) FROM env_entries");
  const std::int64_t issues = count("SELECT COUNT(*) FROM parse_issues");

  EXPECT_EQ(call("delete_project", project_args(id)), "ok\tnull");
  // Each string is a table with its own condition, because projects is matched by id and the
  // others by project_id.
  for (const char* table : {"projects WHERE id = ?1", "env_files WHERE project_id = ?1",
                            "version_snapshots WHERE project_id = ?1", "scan_events WHERE project_id = ?1",
                            "health_findings WHERE project_id = ?1", "git_findings WHERE project_id = ?1"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table, id), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM env_entries"), entries - 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM parse_issues"), issues - 2);
  EXPECT_EQ(call("list_projects").find(id), std::string::npos);
  // A second delete is an error, not a silent success.
  EXPECT_EQ(call("delete_project", project_args(id)), R"(err	"not found: project")");
  // Deleting affects the stored rows; the user's files stay on disk.
  EXPECT_TRUE(fs::exists(root / ".env"));
}

TEST_F(ProjectsIntegration, ListsAndFindingsWorkWhileLockedAndCarryNoValue) {
  const std::string id = golden_project_id();
  // The unlocked import supplies the expected values, so the locked process must return the same
  // project and findings down to their ids.
  const json golden = ok_json(*first_import_)["detail"];
  // A new process starts locked on the same workspace.
  InvokeSession locked(InvokeOptions(home_->path()));
  EXPECT_EQ(locked.call("workspace_status"),
            R"(ok	{"initialized":true,"unlocked":false,"trusted_device":false})");

  const std::string listed = locked.call("list_projects");
  const json projects = ok_json(listed);
  ASSERT_TRUE(projects.is_array());
  bool found = false;
  // Other tests of the suite may have left projects in the shared workspace, so the golden one is
  // searched for, not expected at a fixed position.
  for (const json& project : projects) found = found || project == golden["project"];
  EXPECT_TRUE(found) << listed;

  const std::string health = locked.call("run_health_check", project_args(id));
  // Equal ids mean that the check returns the findings stored by the import and does not create
  // new ones.
  EXPECT_EQ(ok_json(health), golden["health"]);
  const std::string git = locked.call("run_git_safety_check", project_args(id));
  EXPECT_EQ(ok_json(git), golden["git"]);
  // An unknown project gives an empty list here, unlike rescan and delete, which answer "not
  // found".
  EXPECT_EQ(locked.call("run_health_check", project_args("nobody")), "ok\t[]");
  EXPECT_EQ(locked.call("run_git_safety_check", project_args("nobody")), "ok\t[]");
  // The list from the unlocked harness is checked as well, since having the key must not put
  // values into it.
  for (const std::string& reply : {listed, health, git, call("list_projects")}) expect_no_plain_value(reply);

  // Importing, rescanning and deleting all need an unlocked workspace. The ids and paths are
  // valid, so the lock alone causes these refusals.
  const std::string is_locked = R"(err	"workspace is locked")";
  EXPECT_EQ(locked.call("import_target", target_args(golden_->string(), "folder")), is_locked);
  EXPECT_EQ(locked.call("import_project", json{{"rootPath", golden_->string()}}.dump()), is_locked);
  EXPECT_EQ(locked.call("rescan_project", project_args(id)), is_locked);
  EXPECT_EQ(locked.call("delete_project", project_args(id)), is_locked);
  // Arguments are read before the key is looked for.
  EXPECT_EQ(
      locked.call("rescan_project"),
      "err\t\"invalid args `projectId` for command `rescan_project`: command rescan_project missing required "
      "key projectId\"");
  EXPECT_EQ(locked.finish(), 0) << locked.stderr_text();
}

TEST(ProjectsIntegrationFresh, BlankPassphraseWritesNothing) {
  // A home of its own, because the shared suite already has a workspace and could not show that
  // none was created.
  TempDir home;
  fs::create_directories(home / "app");
  // The passphrase is a space, a tab and a no-break space, so blank covers more than ASCII. The
  // second request is given as an array, which is read by position and needs three elements. Both
  // run in one process before the status and the list are asked for.
  const InvokeRun run = run_invoke(
      InvokeOptions(home.path()),
      {{"create_workspace_and_import", create_args((home / "app").string(), "folder", " \t\u00a0", true)},
       {"create_workspace_and_import", R"({"request":[{"path":"/","kind":"folder"},"pw"]})"},
       {"workspace_status"},
       {"list_projects"}});
  const std::vector<std::string> expected = {
      R"(err	"passphrase is required to encrypt imported secrets")",
      "err\t\"invalid args `request` for command `create_workspace_and_import`: invalid length 2, "
      "expected struct CreateWorkspaceAndImportRequest with 3 elements\"",
      R"(ok	{"initialized":false,"unlocked":false,"trusted_device":false})",
      "ok\t[]",
  };
  EXPECT_EQ(run.replies(), expected);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
}

// The comparison of every project with its folder, in programs of their own:
// an unlock and a press of Refresh rescan what changed in projects that are
// not shown, and nothing else.
class ProjectComparisonIntegration : public ::testing::Test {
 protected:
  // The new session is built before the old one is released, so call finish() first; otherwise two
  // processes would briefly share the home folder.
  void start() { session_ = std::make_unique<InvokeSession>(InvokeOptions(home_.path())); }
  std::string call(const std::string& name, const json& args = json::object()) {
    return session_->call(name, args.dump());
  }
  // The end of the next comparison run, which is `run`: the projects it rescanned.
  json rescanned_by_run(int run) {
    // The comparison runs in the background and reports its end as an event, so the test waits for
    // that instead of sleeping. A minute leaves room for slow builds.
    const std::optional<InvokeLine> end =
        session_->wait_for_event("projects-compared", std::chrono::seconds(60));
    if (!end) {
      ADD_FAILURE() << "no end of run " << run;
      // The null value equals none of the expected arrays, so the caller's comparison fails too.
      return json();
    }
    const json payload = json::parse(end->json);
    // Runs are numbered from 1 within each process; a wrong number would mean that the event
    // belongs to another comparison.
    EXPECT_EQ(payload["run"], run);
    return payload["rescanned"];
  }
  // Reads the count from the list, so the project does not have to be opened, which would make it
  // the one shown.
  std::int64_t key_count(const std::string& project_id) {
    for (const json& project : ok_json(call("list_projects"))) {
      if (project["id"] == project_id) return project["key_count"].get<std::int64_t>();
    }
    ADD_FAILURE() << "not listed: " << project_id;
    return -1;
  }
  // The projects in which the key search finds `key`.
  std::vector<std::string> found_in(const std::string& key) {
    // One element per hit: a key found in two files of a project would name that project twice.
    std::vector<std::string> projects;
    for (const json& hit : ok_json(call("search_env_keys", {{"query", key}}))) {
      projects.push_back(hit["project_id"].get<std::string>());
    }
    return projects;
  }
  std::int64_t snapshots_of(const std::string& project_id) {
    // Reads the database file directly through a connection of its own, so that counting needs no
    // project command that might alter what is shown.
    auto db = Connection::open(workspace_database_path(home_.path()).string());
    EXPECT_TRUE(db.ok());
    auto query = (*db)->prepare("SELECT COUNT(*) FROM version_snapshots WHERE project_id = ?1");
    EXPECT_TRUE(query.ok());
    query->bind(1, project_id);
    EXPECT_TRUE(query->step().ok());
    return query->integer(0).value();
  }

  // Declaration order matters: the two paths are built from home_, and session_ comes last so that
  // it is destroyed first, before the folder it works in.
  TempDir home_;
  const fs::path shown_ = home_ / "shown";
  const fs::path other_ = home_ / "other";
  std::unique_ptr<InvokeSession> session_;
};

TEST_F(ProjectComparisonIntegration, AnUnlockAndRefreshRescanTheChangedProjectsOnly) {
  write_file(shown_ / ".env", "SHOWN=1\n");
  write_file(other_ / ".env", "OTHER=1\n");
  start();
  // create_args returns text while this fixture's call takes json, hence the parse.
  const json created = ok_json(call("create_workspace_and_import",
                                    json::parse(create_args(shown_.string(), "folder", kPassphrase, false))));
  const std::string shown = created["detail"]["project"]["id"];
  const std::string other = ok_json(call("import_project", {{"rootPath", other_.string()}}))["project"]["id"];
  // Creating the workspace also starts a comparison. Both folders are unchanged since their
  // import, so it ends with nothing rescanned.
  EXPECT_EQ(rescanned_by_run(1), json::array());
  // The process must have ended before the file is edited, or the change would not count as made
  // while the program was closed.
  ASSERT_EQ(session_->finish(), 0) << session_->stderr_text();

  // While the program was closed.
  write_file(other_ / ".env", "OTHER=1\nADDED_CLOSED=2\nALSO_CLOSED=3\n");
  start();
  EXPECT_TRUE(ok_json(call("unlock_workspace", {{"passphrase", kPassphrase}}))["unlocked"].get<bool>());
  // Run 1 again, because this is a new process. The list holds the changed project and not the
  // unchanged one.
  EXPECT_EQ(rescanned_by_run(1), json::array({other}));
  EXPECT_EQ(key_count(other), 3);
  EXPECT_EQ(found_in("ADDED_CLOSED"), std::vector<std::string>{other});
  // The import's own snapshot and no more: a comparison skips an unchanged project, whereas an
  // explicit rescan_project would have recorded one.
  EXPECT_EQ(snapshots_of(shown), 1);
  EXPECT_EQ(snapshots_of(other), 2);

  // While another project is shown.
  ok_json(call("get_project_detail", {{"projectId", shown}}));
  // Two keys go and one comes, so the count falls from 3 to 2 and the search must both gain and
  // lose a name.
  write_file(other_ / ".env", "OTHER=1\nADDED_SHOWN=4\n");
  // The reply gives just the number of the run, which may still be going on; its result arrives
  // with the event awaited next.
  EXPECT_EQ(call("rescan_changed_projects"), R"(ok	{"run":2})");
  EXPECT_EQ(rescanned_by_run(2), json::array({other}));
  EXPECT_EQ(key_count(other), 2);
  EXPECT_EQ(found_in("ADDED_SHOWN"), std::vector<std::string>{other});
  // A removed key must disappear from the search too, not merely from the count.
  EXPECT_EQ(found_in("ADDED_CLOSED"), std::vector<std::string>{});
  EXPECT_EQ(snapshots_of(shown), 1);
  // The import, the rescan after the unlock and this one.
  EXPECT_EQ(snapshots_of(other), 3);

  ok_json(call("lock_workspace"));
  // Refused at once while locked, so no run is started and there is no event to wait for.
  EXPECT_EQ(call("rescan_changed_projects"), R"(err	"workspace is locked")");
  EXPECT_EQ(session_->finish(), 0) << session_->stderr_text();
}

}  // namespace
}  // namespace keyloft
