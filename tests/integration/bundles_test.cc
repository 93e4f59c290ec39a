// The encrypted bundle commands through the headless harness, on a fixture
// project made here: export and import in every mode with the values read
// back through reveal_env_value, a table of tampered bundle files, bundles
// whose payload could not be written back safely, and a "replace" that fails
// part-way. Every failure must leave the workspace database as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/bundles/bundle_file.h"
#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "shared/env_parser/env_parser.h"
#include "support/command_args.h"
#include "support/integration_suite.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/uuid_text.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Values = std::map<std::string, std::map<std::string, std::string>>;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kWorkspacePassphrase[] = "workspace pass";
constexpr char kBundlePassphrase[] = "bundle pass";

// Replaces the first `from` of `text` with `to`; fails the test when absent.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class BundlesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(home_.path()) / "shop";
    write_file(root_ / ".env", "API_KEY=sk-live-1\nEMPTY=\nNOTE=caf\xc3\xa9 a=b & c\n");
    write_file(root_ / ".env.local", "DB_URL=postgres://u:p@h/db\nPLACEHOLDER=changeme\n");
    write_file(root_ / "sub" / ".env.example", "API_KEY=\n");
    start();
    const json request = {{"request",
                           {{"target", {{"path", root_.string()}, {"kind", "folder"}}},
                            {"passphrase", kWorkspacePassphrase},
                            {"trust_device", false}}}};
    const json result = ok_json(session_->call("create_workspace_and_import", request.dump()));
    // The unlock's comparison of the projects, done before any test changes a file.
    ASSERT_TRUE(session_->wait_for_event("projects-compared", std::chrono::seconds(60)).has_value());
    project_id_ = result["detail"]["project"]["id"].get<std::string>();
    ASSERT_TRUE(is_uuid(project_id_));
    bundle_path_ = home_ / "shop.bundle";
  }

  void start() { session_ = std::make_unique<InvokeSession>(InvokeOptions{home_.path()}); }

  std::string call(std::string_view name, const json& args) { return session_->call(name, args.dump()); }

  std::string export_bundle(const fs::path& path, std::string_view passphrase = kBundlePassphrase) {
    return call(
        "export_encrypted_bundle",
        {{"request",
          {{"project_id", project_id_}, {"export_path", path.string()}, {"passphrase", passphrase}}}});
  }

  std::string import_bundle(const fs::path& path, std::string_view mode,
                            std::string_view passphrase = kBundlePassphrase) {
    return call("import_encrypted_bundle",
                {{"request", {{"bundle_path", path.string()}, {"passphrase", passphrase}, {"mode", mode}}}});
  }

  // Every project: id -> {name, root_path}.
  std::map<std::string, std::pair<std::string, std::string>> projects() {
    std::map<std::string, std::pair<std::string, std::string>> all;
    for (const json& project : ok_json(call("list_projects", json::object()))) {
      all[project["id"].get<std::string>()] = {project["name"].get<std::string>(),
                                               project["root_path"].get<std::string>()};
    }
    return all;
  }

  // {relative_path: {key: value}}, each value read with reveal_env_value.
  Values revealed_values(const std::string& project_id) {
    Values values;
    const json detail = ok_json(call("get_project_detail", {{"projectId", project_id}}));
    for (const json& file : detail["env_files"]) {
      auto& keys = values[file["relative_path"].get<std::string>()];
      for (const json& entry : file["entries"]) {
        keys[entry["key_name"].get<std::string>()] =
            ok_json(call("reveal_env_value", {{"entryId", entry["id"]}})).get<std::string>();
      }
    }
    return values;
  }

  // Every row of every table of the workspace database, read beside the harness.
  Rows database_rows() {
    Rows rows;
    auto opened = Connection::open(workspace_database_path(home_.path()).string());
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return rows;
    Connection& db = **opened;
    std::vector<std::string> tables;
    {
      Result<Statement> names = db.prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
      while (*names->step()) tables.push_back(*names->text(0));
    }
    EXPECT_GE(tables.size(), 9u);
    for (const std::string& table : tables) {
      Result<Statement> all = db.prepare("SELECT * FROM " + table + " ORDER BY rowid");
      while (*all->step()) {
        std::vector<std::string> row{table};
        for (int i = 0; i < sqlite3_column_count(all->raw()); ++i) {
          const unsigned char* text = sqlite3_column_text(all->raw(), i);
          row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
      }
    }
    return rows;
  }

  using Entries = std::vector<std::pair<std::string, std::string>>;

  // Adds to `project` the file `relative_path` holding `entries` (key and
  // value, in line order); files go in byte order of the path.
  static void add_bundle_file(BundleProjectPayload& project, const std::string& relative_path,
                              const Entries& entries) {
    BundleEnvFilePayload file{relative_path, environment_name_for_path(relative_path), {}};
    std::int64_t line = 0;
    for (const auto& [key_name, value] : entries) {
      file.entries.push_back({key_name, SecretBuffer(value), ++line});
    }
    project.env_files.push_back(std::move(file));
  }

  // A project of a bundle at `root` whose one file, .env, holds `entries`.
  static BundleProjectPayload project_with_env(const fs::path& root, const Entries& entries) {
    BundleProjectPayload project{"app", root.string(), {}, {}};
    add_bundle_file(project, ".env", entries);
    return project;
  }

  // Waits for the watcher's notice that `project_id` changed, as the window
  // takes it: a notice for another project (a change an earlier watcher
  // found both in its first walk and in its watches, told once more) is
  // passed over, its project added to `passed_over`. False on time-out.
  bool wait_for_project_changed(const std::string& project_id, std::set<std::string>& passed_over) {
    while (true) {
      const std::optional<InvokeLine> told =
          session_->wait_for_event("project-changed", std::chrono::minutes(1));
      if (!told) return false;
      std::string told_id = json::parse(told->json)["project_id"].get<std::string>();
      if (told_id == project_id) return true;
      passed_over.insert(std::move(told_id));
    }
  }

  // The id of the project stored at `root`, or "" when none is.
  std::string project_at(const fs::path& root) {
    for (const auto& [id, project] : projects()) {
      if (project.second == root.string()) return id;
    }
    return "";
  }

  // Seals `payload` under the bundle passphrase into bundle_path_.
  void write_sealed_bundle(const BundlePayload& payload) {
    Result<BundleEnvelope> sealed = seal_bundle_payload(payload, SecretBuffer(kBundlePassphrase));
    ASSERT_TRUE(sealed.ok());
    write_file(bundle_path_, write_bundle_envelope(*sealed));
  }

  std::map<std::string, std::size_t> row_counts() {
    std::map<std::string, std::size_t> counts;
    for (const auto& row : database_rows()) ++counts[row[0]];
    return counts;
  }

  TempDir home_;
  fs::path root_;
  fs::path bundle_path_;
  std::string project_id_;
  std::unique_ptr<InvokeSession> session_;
};

const Values kFixtureValues = {
    {".env", {{"API_KEY", "sk-live-1"}, {"EMPTY", ""}, {"NOTE", "caf\xc3\xa9 a=b & c"}}},
    {".env.local", {{"DB_URL", "postgres://u:p@h/db"}, {"PLACEHOLDER", "changeme"}}},
    {"sub/.env.example", {{"API_KEY", ""}}},
};

TEST_F(BundlesIntegration, ExportThenImportInEveryModeRoundTripsTheValues) {
  EXPECT_EQ(export_bundle(bundle_path_), "ok\t" + json(bundle_path_.string()).dump());
  const std::string text = read_file(bundle_path_);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"keyloft.encrypted_bundle\",\n  \"bundle_version\": 1,\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  for (const auto& [path, keys] : kFixtureValues) {
    for (const auto& [key, value] : keys) {
      if (!value.empty()) {
        EXPECT_EQ(text.find(value), std::string::npos) << value;
      }
    }
  }

  const std::string summary =
      R"(ok	{"format":"keyloft.encrypted_bundle","bundle_version":1,"projects":[{"name":"shop","root_path":)" +
      json(root_.string()).dump() + R"(,"env_file_count":3,"snapshot_count":1}]})";
  const Rows before_preview = database_rows();
  EXPECT_EQ(import_bundle(bundle_path_, "preview"), summary);
  EXPECT_EQ(database_rows(), before_preview);

  for (const char* mode : {"replace", "merge"}) {
    EXPECT_EQ(import_bundle(bundle_path_, mode), summary) << mode;
    const auto stored = projects();
    ASSERT_EQ(stored.size(), 1u) << mode;
    EXPECT_EQ(stored.begin()->first, project_id_);
    EXPECT_EQ(revealed_values(project_id_), kFixtureValues) << mode;
  }

  for (const char* mode : {"new", "new", "duplicate"}) {
    const auto before = projects();
    EXPECT_EQ(import_bundle(bundle_path_, mode), summary) << mode;
    auto after = projects();
    ASSERT_EQ(after.size(), before.size() + 1) << mode;
    for (const auto& [id, project] : before) after.erase(id);
    const auto& [id, project] = *after.begin();
    EXPECT_EQ(project.first, "shop");
    const std::string prefix = root_.string() + " (imported ";
    ASSERT_TRUE(project.second.starts_with(prefix) && project.second.ends_with(")")) << project.second;
    const std::string tag = project.second.substr(prefix.size(), project.second.size() - prefix.size() - 1);
    EXPECT_TRUE(is_uuid(tag)) << tag;
    EXPECT_NE(tag, id);
    EXPECT_EQ(revealed_values(id), kFixtureValues) << mode;
  }
  EXPECT_EQ(revealed_values(project_id_), kFixtureValues);

  // A second export carries the snapshots the imports added, newest first.
  const fs::path again = home_ / "again.bundle";
  ASSERT_EQ(export_bundle(again), "ok\t" + json(again.string()).dump());
  const json preview = ok_json(import_bundle(again, "preview"));
  EXPECT_EQ(preview["projects"][0]["snapshot_count"], 3);
}

TEST_F(BundlesIntegration, ExportRefusesABlankPassphraseAndALockedWorkspace) {
  EXPECT_EQ(export_bundle(bundle_path_, " \t"), err_reply("bundle passphrase is required"));
  EXPECT_FALSE(fs::exists(bundle_path_));
  EXPECT_EQ(export_bundle(home_ / "no" / "x.bundle"),
            err_reply("io error: No such file or directory (os error 2)"));
  EXPECT_EQ(
      call("export_encrypted_bundle", {{"request", {project_id_, bundle_path_.string()}}}),
      err_reply(
          "invalid args `request` for command `export_encrypted_bundle`: invalid length 2, expected struct "
          "ExportBundleRequest with 3 elements"));
  EXPECT_EQ(call("import_encrypted_bundle", {{"request", {{"bundle_path", "x"}, {"passphrase", "y"}}}}),
            err_reply("invalid args `request` for command `import_encrypted_bundle`: missing field `mode`"));

  ASSERT_EQ(export_bundle(bundle_path_), "ok\t" + json(bundle_path_.string()).dump());
  ok_json(call("lock_workspace", json::object()));
  EXPECT_EQ(export_bundle(bundle_path_), err_reply("workspace is locked"));
  EXPECT_EQ(import_bundle(bundle_path_, "preview"), err_reply("workspace is locked"));
  // The arguments are read first, also while locked.
  EXPECT_EQ(
      call("import_encrypted_bundle", {{"request", {bundle_path_.string(), "pw"}}}),
      err_reply(
          "invalid args `request` for command `import_encrypted_bundle`: invalid length 2, expected struct "
          "ImportBundleRequest with 3 elements"));
}

TEST_F(BundlesIntegration, TamperedBundleFilesAreRefusedAndChangeNothing) {
  ASSERT_EQ(export_bundle(bundle_path_), "ok\t" + json(bundle_path_.string()).dump());
  const std::string good = read_file(bundle_path_);
  const BundleEnvelope envelope = *parse_bundle_envelope(good);
  // A ciphertext that still decodes but is not the one that was sealed.
  std::string flipped = envelope.ciphertext;
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::string text;
    std::string reply;
    std::string passphrase = kBundlePassphrase;
  };
  const std::vector<Case> cases = {
      {"format text", replaced(good, "keyloft.encrypted_bundle", "Keyloft.encrypted_bundle"),
       err_reply("unsupported bundle format")},
      {"version 2", replaced(good, "\"bundle_version\": 1", "\"bundle_version\": 2"),
       err_reply("unsupported bundle format")},
      {"version text", replaced(good, "\"bundle_version\": 1", "\"bundle_version\": \"1\""),
       err_reply("json error: invalid type: string, expected i64 at line 3 column 23")},
      {"version float", replaced(good, "\"bundle_version\": 1", "\"bundle_version\": 1.0"),
       err_reply("json error: invalid type: floating point `1.0`, expected i64 at line 3 column 23")},
      {"algorithm text", replaced(good, "AES-256-GCM", "AES-128-GCM"), err_reply("crypto error")},
      {"tag without =", replaced(good, envelope.tag, envelope.tag.substr(0, envelope.tag.find('='))),
       err_reply("invalid base64 data")},
      {"7-byte salt", replaced(good, envelope.kdf_salt, "AAAAAAAAAA=="), err_reply("crypto error")},
      {"removed member", replaced(good, "  \"kdf\": \"Argon2id\",\n", ""),
       err_reply("json error: missing field `kdf` at line 9 column 1")},
      {"repeated member", replaced(good, "\n}", ",\n  \"nonce\": \"AAAA\"\n}"),
       err_reply("json error: duplicate field `nonce` at line 10 column 9")},
      {"trailing text", good + "\n{}", err_reply("json error: trailing characters at line 11 column 1")},
      {"non-UTF-8 byte", replaced(good, "Argon2id", "Argon\xff"),
       err_reply("io error: stream did not contain valid UTF-8")},
      {"changed ciphertext", replaced(good, envelope.ciphertext, flipped), err_reply("crypto error")},
      {"wrong passphrase", good, err_reply("crypto error"), "bundle pass "},
  };
  const std::map<std::string, std::size_t> before = row_counts();
  const fs::path tampered = home_ / "tampered.bundle";
  for (const Case& c : cases) {
    write_file(tampered, c.text);
    EXPECT_EQ(import_bundle(tampered, "replace", c.passphrase), c.reply) << c.name;
  }
  EXPECT_EQ(import_bundle(tampered, "Replace"), err_reply("unsupported bundle import mode: Replace"));
  EXPECT_EQ(row_counts(), before);
  EXPECT_EQ(revealed_values(project_id_), kFixtureValues);
}

TEST_F(BundlesIntegration, APayloadThatCouldNotBeWrittenBackIsRefusedWhole) {
  struct Case {
    std::string relative_path;
    std::string key;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"../../.bashrc", "K", err_reply("target env file path must stay inside the project: ../../.bashrc")},
      {"/etc/.env", "K", err_reply("target env file path must stay inside the project: /etc/.env")},
      {"notes.txt", "K",
       err_reply("target file must be named .env, .env.example, or .env.<mode>: notes.txt")},
      {".env", "A B", err_reply("invalid env key: A B")},
  };
  const Rows before = database_rows();
  for (const Case& c : cases) {
    BundlePayload payload;
    // A sound file first: nothing of it may be stored either.
    payload.projects.push_back({"shop", root_.string(), {}, {}});
    payload.projects[0].env_files.push_back({".env.ok", "ok", {}});
    payload.projects[0].env_files[0].entries.push_back({"GOOD", SecretBuffer("1"), 1});
    payload.projects[0].env_files.push_back({c.relative_path, "x", {}});
    payload.projects[0].env_files[1].entries.push_back({c.key, SecretBuffer("v"), 1});
    Result<BundleEnvelope> sealed = seal_bundle_payload(payload, SecretBuffer(kBundlePassphrase));
    ASSERT_TRUE(sealed.ok());
    const fs::path path = home_ / "crafted.bundle";
    write_file(path, write_bundle_envelope(*sealed));
    for (const char* mode : {"replace", "new"}) {
      EXPECT_EQ(import_bundle(path, mode), c.reply) << c.relative_path << " " << mode;
    }
  }
  EXPECT_EQ(database_rows(), before);
}

TEST_F(BundlesIntegration, AReplaceThatFailsPartWayLeavesTheProjectAsItWas) {
  write_file(root_ / ".env.local", "DB_URL=postgres://u:p@h/db\nBOOM=x\n");
  ok_json(call("rescan_project", {{"projectId", project_id_}}));
  ASSERT_EQ(export_bundle(bundle_path_), "ok\t" + json(bundle_path_.string()).dump());
  ASSERT_EQ(session_->finish(), 0);

  // A store that breaks at one chosen row, as a full disk would: by then the
  // project's files are deleted and ".env" is written again.
  {
    auto db = Connection::open(workspace_database_path(home_.path()).string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(
        (*db)
            ->execute_batch("CREATE TRIGGER fail_boom BEFORE INSERT ON env_entries "
                            "WHEN NEW.key_name = 'BOOM' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;")
            .ok());
  }
  start();
  ASSERT_TRUE(
      ok_json(call("unlock_workspace", {{"passphrase", kWorkspacePassphrase}}))["unlocked"].get<bool>());
  ASSERT_TRUE(session_->wait_for_event("projects-compared", std::chrono::seconds(60)).has_value());
  const Values values_before = revealed_values(project_id_);
  const Rows before = database_rows();
  EXPECT_EQ(import_bundle(bundle_path_, "replace"), err_reply("database error: disk is full"));
  EXPECT_EQ(import_bundle(bundle_path_, "merge"), err_reply("database error: disk is full"));
  EXPECT_EQ(database_rows(), before);
  EXPECT_EQ(revealed_values(project_id_), values_before);
  EXPECT_EQ(values_before.at(".env.local").at("BOOM"), "x");
}

// A bundle moved to a machine whose checkout lacks the file it carries (a
// file ignored by git): the folder exists, the file does not. The file stays
// with its values however the project is next compared with its folder (its
// detail opened, Refresh, an unlock, Rescan Disk), also beside an env file
// of the checkout that the bundle did not carry; a file placed at its path
// is what the project then holds at that path, the bundle's beside it.
TEST_F(BundlesIntegration, AFileABundleBroughtStaysUntilOneIsOnDisk) {
  enum class Disk { Without, WithExample, PlacedLater };
  enum class Way { Opened, Refresh, Unlock, RescanDisk };
  struct Case {
    std::string name;
    Disk disk;
    Way way;
    fs::path root;
    std::string id;
  };
  std::vector<Case> cases;
  for (const auto& [disk, disk_name] : std::vector<std::pair<Disk, std::string>>{
           {Disk::WithExample, "example"}, {Disk::PlacedLater, "placed"}, {Disk::Without, "without"}}) {
    // Opening the project without its file comes last: the watcher it
    // starts is the one still running when the program ends.
    for (const auto& [way, way_name] : std::vector<std::pair<Way, std::string>>{{Way::Refresh, "refresh"},
                                                                                {Way::Unlock, "unlock"},
                                                                                {Way::RescanDisk, "rescan"},
                                                                                {Way::Opened, "open"}}) {
      const std::string name = disk_name + "-" + way_name;
      cases.push_back({name, disk, way, home_ / "checkouts" / name, ""});
    }
  }

  BundlePayload payload;
  for (const Case& c : cases) {
    fs::create_directories(c.root);
    write_file(c.root / "README.md", "checked out\n");
    payload.projects.push_back(
        project_with_env(c.root, {{"API_KEY", "sk-bundle-1"}, {"DB_URL", "postgres://bundle"}}));
  }
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));

  // A program that lingers, so that a change the last watcher wrongly told
  // is printed before it ends.
  ASSERT_EQ(session_->finish(), 0);
  InvokeOptions lingering{home_.path()};
  lingering.arguments = {"--linger-ms", "1500"};
  session_ = std::make_unique<InvokeSession>(lingering);
  auto unlock = [&] {
    ok_json(call("unlock_workspace", {{"passphrase", kWorkspacePassphrase}}));
    const std::optional<InvokeLine> end =
        session_->wait_for_event("projects-compared", std::chrono::minutes(1));
    return end ? json::parse(end->json)["rescanned"] : json("no end of the run");
  };
  EXPECT_EQ(unlock(), json::array());
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  for (const auto& [id, project] : projects()) {
    for (Case& c : cases) {
      if (project.second == c.root.string()) c.id = id;
    }
  }

  auto snapshots_of = [&](const std::string& project_id) {
    auto db = Connection::open(workspace_database_path(home_.path()).string());
    auto query = (*db)->prepare("SELECT COUNT(*) FROM version_snapshots WHERE project_id = ?1");
    query->bind(1, project_id);
    EXPECT_TRUE(query->step().ok());
    return query->integer(0).value();
  };
  const std::map<std::string, std::string> bundled = {{"API_KEY", "sk-bundle-1"},
                                                      {"DB_URL", "postgres://bundle"}};
  // The projects whose change a watcher told, but for the one awaited.
  std::set<std::string> told_projects;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(is_uuid(c.id));
    // The checkout changes only now, so that no earlier comparison of every
    // project takes it in.
    if (c.disk == Disk::WithExample) write_file(c.root / ".env.example", "API_KEY=\n");
    if (c.disk == Disk::PlacedLater) write_file(c.root / ".env", "API_KEY=from-disk\n");
    const bool differs = c.disk != Disk::Without;
    const std::string summary =
        c.disk == Disk::Without ? R"(ok	{"added":[],"modified":[],"removed":[],"unchanged":[],"kept":[]})"
        : c.disk == Disk::WithExample
            ? R"(ok	{"added":[".env.example"],"modified":[],"removed":[],"unchanged":[],"kept":[]})"
            : R"(ok	{"added":[],"modified":[".env"],"removed":[],"unchanged":[],)"
              R"("kept":[{"relative_path":".env","kept_path":".env.bundle"}]})";
    const json rescanned = differs ? json::array({c.id}) : json::array();
    switch (c.way) {
      case Way::Opened:
        ok_json(call("get_project_detail", {{"projectId", c.id}}));
        if (differs) {
          // The interface answers the change with a rescan.
          ASSERT_TRUE(wait_for_project_changed(c.id, told_projects));
          EXPECT_EQ(call("rescan_project", {{"projectId", c.id}}), summary);
        }
        break;
      case Way::Refresh: {
        ok_json(call("rescan_changed_projects", json::object()));
        const std::optional<InvokeLine> end =
            session_->wait_for_event("projects-compared", std::chrono::minutes(1));
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(json::parse(end->json)["rescanned"], rescanned);
        break;
      }
      case Way::Unlock:
        ok_json(call("lock_workspace", json::object()));
        EXPECT_EQ(unlock(), rescanned);
        break;
      case Way::RescanDisk: EXPECT_EQ(call("rescan_project", {{"projectId", c.id}}), summary); break;
    }
    Values expected = {{".env", bundled}};
    if (c.disk == Disk::WithExample) expected[".env.example"] = {{"API_KEY", ""}};
    if (c.disk == Disk::PlacedLater) {
      // Its entries differ from the bundle's: the bundle's file is kept beside it.
      expected[".env"] = {{"API_KEY", "from-disk"}};
      expected[".env.bundle"] = bundled;
    }
    EXPECT_EQ(revealed_values(c.id), expected);
    // The import's snapshot, and one for each rescan.
    EXPECT_EQ(snapshots_of(c.id), differs || c.way == Way::RescanDisk ? 2 : 1);
  }
  EXPECT_EQ(session_->finish(), 0);
  for (const InvokeLine& event : session_->take_events()) {
    if (event.event == "project-changed") told_projects.insert(json::parse(event.json)["project_id"]);
  }
  // No watcher told a change of a project whose folder lacks the file.
  for (const Case& c : cases) {
    if (c.disk == Disk::Without) {
      EXPECT_FALSE(told_projects.contains(c.id)) << c.name;
    }
  }
}

// The most common next step on a new machine: the checkout's example copied
// to the path of the file a bundle brought (`cp .env.example .env`). However
// the project is next compared with its folder, the bundle's file is first
// kept, with its values and ids, as a file never read from disk at
// ".env.bundle", and the copy is what ".env" then holds; the answer (the
// reply, or the end of the comparison run) names both paths. The bundle's
// example, whose entries equal the checkout's, is taken in with no copy.
TEST_F(BundlesIntegration, ACopiedExampleOverAFileABundleBroughtKeepsTheBundlesFileBesideIt) {
  enum class Way { Refresh, Unlock, RescanDisk, NewFile, Opened };
  struct Case {
    std::string name;
    Way way;
    fs::path root;
    std::string id;
    // The bundle's .env before the way: its file id and key -> entry id.
    std::string env_id;
    std::map<std::string, std::string> entry_ids;
  };
  // Opening comes last: the watcher it starts is the one left running.
  std::vector<Case> cases;
  for (const auto& [way, name] : std::vector<std::pair<Way, std::string>>{{Way::Refresh, "refresh"},
                                                                          {Way::Unlock, "unlock"},
                                                                          {Way::RescanDisk, "rescan"},
                                                                          {Way::NewFile, "new-file"},
                                                                          {Way::Opened, "open"}}) {
    cases.push_back({name, way, home_ / "checkouts" / name, "", "", {}});
  }
  const std::string example = "API_KEY=your-api-key\nDB_URL=postgres://localhost/dev\n";
  const Entries placeholders = {{"API_KEY", "your-api-key"}, {"DB_URL", "postgres://localhost/dev"}};
  const Entries bundled = {{"API_KEY", "sk-bundle-1"}, {"DB_URL", "postgres://bundle"}};
  BundlePayload payload;
  for (const Case& c : cases) {
    fs::create_directories(c.root);
    write_file(c.root / "README.md", "cp .env.example .env\n");
    payload.projects.push_back(project_with_env(c.root, bundled));
    add_bundle_file(payload.projects.back(), ".env.example", placeholders);
  }
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  // Read before any file is on disk, so that no watcher has anything to tell.
  for (Case& c : cases) {
    c.id = project_at(c.root);
    ASSERT_TRUE(is_uuid(c.id)) << c.name;
    const json detail = ok_json(call("get_project_detail", {{"projectId", c.id}}));
    c.env_id = file_id(detail, ".env");
    for (const json& entry : file_of(detail, ".env")["entries"]) {
      c.entry_ids[entry["key_name"].get<std::string>()] = entry["id"].get<std::string>();
    }
  }
  ok_json(call("get_project_detail", {{"projectId", project_id_}}));

  auto values_of = [](const Entries& entries) {
    return std::map<std::string, std::string>(entries.begin(), entries.end());
  };
  const std::string kept = R"([{"relative_path":".env","kept_path":".env.bundle"}])";
  const std::string rescan_reply =
      R"(ok	{"added":[],"modified":[".env",".env.example"],"removed":[],"unchanged":[],"kept":)" + kept +
      "}";
  // The end of the comparison run the way started: what it rescanned and kept.
  auto run_end = [&](const Case& c) {
    const std::optional<InvokeLine> end =
        session_->wait_for_event("projects-compared", std::chrono::minutes(1));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(json::parse(end->json)["rescanned"], json::array({c.id}));
    // Member for member as the window reads them, the last after "rescanned".
    EXPECT_TRUE(end->json.ends_with(R"(],"kept":[{"project_id":)" + json(c.id).dump() +
                                    R"(,"relative_path":".env","kept_path":".env.bundle"}]})"))
        << end->json;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.root / ".env.example", example);
    Values expected = {{".env", values_of(placeholders)},
                       {".env.example", values_of(placeholders)},
                       {".env.bundle", values_of(bundled)}};
    // `cp .env.example .env`; a new-file command needs the example stored first.
    const auto copy_example = [&] { fs::copy_file(c.root / ".env.example", c.root / ".env"); };
    if (c.way != Way::NewFile) copy_example();
    switch (c.way) {
      case Way::Refresh:
        ok_json(call("rescan_changed_projects", json::object()));
        run_end(c);
        break;
      case Way::Unlock:
        ok_json(call("lock_workspace", json::object()));
        ok_json(call("unlock_workspace", {{"passphrase", kWorkspacePassphrase}}));
        run_end(c);
        break;
      case Way::RescanDisk: EXPECT_EQ(call("rescan_project", {{"projectId", c.id}}), rescan_reply); break;
      case Way::NewFile: {
        // The example is taken in first, with no copy: its entries are the bundle's.
        EXPECT_EQ(call("rescan_project", {{"projectId", c.id}}),
                  R"(ok	{"added":[],"modified":[".env.example"],"removed":[],"unchanged":[],"kept":[]})");
        const std::string example_id =
            file_id(ok_json(call("get_project_detail", {{"projectId", c.id}})), ".env.example");
        // Back to a project with nothing to tell, before the copy is made.
        ok_json(call("get_project_detail", {{"projectId", project_id_}}));
        copy_example();
        const json detail =
            ok_json(call("create_env_file_from_example", {{"request",
                                                           {{"example_env_file_id", example_id},
                                                            {"target_relative_path", ".env.local"},
                                                            {"value_mode", "placeholder"}}}}));
        EXPECT_EQ(detail["kept"], json::parse(kept));
        expected[".env.local"] = {{"API_KEY", "CHANGE_ME"}, {"DB_URL", "CHANGE_ME"}};
        break;
      }
      case Way::Opened: {
        ok_json(call("get_project_detail", {{"projectId", c.id}}));
        // The window answers the watcher's notice with a rescan.
        std::set<std::string> passed_over;
        ASSERT_TRUE(wait_for_project_changed(c.id, passed_over));
        EXPECT_EQ(call("rescan_project", {{"projectId", c.id}}), rescan_reply);
        break;
      }
    }
    EXPECT_EQ(revealed_values(c.id), expected);
    const json detail = ok_json(call("get_project_detail", {{"projectId", c.id}}));
    // A detail that kept nothing has no such member.
    EXPECT_FALSE(detail.contains("kept"));
    const json& copy = file_of(detail, ".env.bundle");
    EXPECT_EQ(copy["id"], c.env_id);
    EXPECT_EQ(copy["environment_name"], "bundle");
    EXPECT_EQ(copy["file_hash"], "");
    EXPECT_EQ(copy["exists_on_disk"], false);
    for (const auto& [key_name, id] : c.entry_ids) EXPECT_EQ(entry_id(detail, ".env.bundle", key_name), id);
    EXPECT_NE(file_id(detail, ".env"), c.env_id);
    EXPECT_EQ(read_file(c.root / ".env"), example);
    EXPECT_FALSE(fs::exists(c.root / ".env.bundle"));
  }
}

// The copy's name is the first of ".env.bundle", ".env.bundle-2", ... that
// the project stores no file at and nothing stands at on disk, of any kind.
TEST_F(BundlesIntegration, TheBundlesFileIsKeptUnderTheFirstNameNotTaken) {
  struct Case {
    std::string name;
    // What stands in the checkout besides the placed .env.
    std::function<void(const fs::path&)> disk;
    // The bundle carries a file at ".env.bundle" too.
    bool stored;
    std::string kept_path;
    Values expected;
  };
  const std::map<std::string, std::string> bundled = {{"API_KEY", "sk-bundle-1"}};
  const std::map<std::string, std::string> placed = {{"API_KEY", "from-disk"}};
  const std::vector<Case> cases = {
      {"stored",
       [](const fs::path&) {},
       true,
       ".env.bundle-2",
       {{".env", placed}, {".env.bundle", {{"OLDER", "kept-before"}}}, {".env.bundle-2", bundled}}},
      {"dangling link",
       [](const fs::path& root) { fs::create_symlink("nowhere", root / ".env.bundle"); },
       false,
       ".env.bundle-2",
       {{".env", placed}, {".env.bundle-2", bundled}}},
      {"folder, then file",
       [](const fs::path& root) {
         fs::create_directory(root / ".env.bundle");
         write_file(root / ".env.bundle-2", "X=1\n");
       },
       false,
       ".env.bundle-3",
       {{".env", placed}, {".env.bundle-2", {{"X", "1"}}}, {".env.bundle-3", bundled}}},
  };
  BundlePayload payload;
  for (const Case& c : cases) {
    const fs::path root = home_ / "checkouts" / c.name;
    fs::create_directories(root);
    payload.projects.push_back(project_with_env(root, {{"API_KEY", "sk-bundle-1"}}));
    if (c.stored) add_bundle_file(payload.projects.back(), ".env.bundle", {{"OLDER", "kept-before"}});
  }
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home_ / "checkouts" / c.name;
    c.disk(root);
    write_file(root / ".env", "API_KEY=from-disk\n");
    const std::string id = project_at(root);
    const json summary = ok_json(call("rescan_project", {{"projectId", id}}));
    EXPECT_EQ(summary["kept"], json::array({{{"relative_path", ".env"}, {"kept_path", c.kept_path}}}));
    EXPECT_EQ(revealed_values(id), c.expected);
  }
}

// The same bundle merged again over a checkout whose .env was copied from
// its example: the bundle's values were kept beside .env by the first
// rescan, so a later one takes the copy in with no second copy of them.
TEST_F(BundlesIntegration, TheSameBundleMergedAgainIsKeptOnce) {
  const std::string example = "API_KEY=your-api-key\nEMPTY=\nNOTE=n/a\n";
  write_file(root_ / ".env.example", example);
  ok_json(call("rescan_project", {{"projectId", project_id_}}));
  ASSERT_EQ(export_bundle(bundle_path_), "ok\t" + json(bundle_path_.string()).dump());
  // The checkout without its .env, as on another machine.
  fs::remove(root_ / ".env");
  ok_json(call("rescan_project", {{"projectId", project_id_}}));

  Values expected = kFixtureValues;
  expected[".env.bundle"] = kFixtureValues.at(".env");
  expected[".env"] = {{"API_KEY", "your-api-key"}, {"EMPTY", ""}, {"NOTE", "n/a"}};
  expected[".env.example"] = expected[".env"];
  const json kept_once = json::array({{{"relative_path", ".env"}, {"kept_path", ".env.bundle"}}});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
    // `cp .env.example .env`
    fs::copy_file(root_ / ".env.example", root_ / ".env", fs::copy_options::overwrite_existing);
    const json summary = ok_json(call("rescan_project", {{"projectId", project_id_}}));
    EXPECT_EQ(summary["kept"], round == 1 ? kept_once : json::array());
    EXPECT_EQ(revealed_values(project_id_), expected);
    const json detail = ok_json(call("get_project_detail", {{"projectId", project_id_}}));
    EXPECT_EQ(file_of(detail, ".env.bundle")["file_hash"], "");
    EXPECT_EQ(read_file(root_ / ".env"), example);
  }
}

// A write onto a file a bundle brought, with nothing at its path, keeps the
// values that live only in the workspace: an added key creates the file with
// them, and no new file takes its path.
TEST_F(BundlesIntegration, AWriteOntoAFileABundleBroughtKeepsItsValues) {
  const fs::path checkout = home_ / "checkouts" / "written";
  fs::create_directories(checkout);
  write_file(checkout / ".env.example", "API_KEY=\n");
  BundlePayload payload;
  payload.projects.push_back(
      project_with_env(checkout, {{"API_KEY", "sk-bundle-1"}, {"PADDED", " two words "}}));
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const std::string id = project_at(checkout);
  ASSERT_TRUE(is_uuid(id));
  // The example on disk is taken in; the bundle's file stays.
  ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
  const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
  std::string env_id;
  std::string example_id;
  for (const json& file : detail["env_files"]) {
    if (file["relative_path"] == ".env") env_id = file["id"].get<std::string>();
    if (file["relative_path"] == ".env.example") example_id = file["id"].get<std::string>();
  }
  ASSERT_FALSE(env_id.empty());
  ASSERT_FALSE(example_id.empty());

  // A new file at its path would replace the values: refused, nothing written.
  for (const char* command : {"create_env_file_from_example", "export_redacted_env_file"}) {
    SCOPED_TRACE(command);
    const json source = std::string(command) == "create_env_file_from_example"
                            ? json{{"example_env_file_id", example_id}}
                            : json{{"source_env_file_id", example_id}};
    json request = source;
    request["target_relative_path"] = "./.env";
    request["value_mode"] = "placeholder";
    EXPECT_EQ(call(command, {{"request", request}}),
              "err\t\"./.env already exists; choose a new env file path\"");
    EXPECT_FALSE(fs::exists(checkout / ".env"));
  }

  ok_json(call("add_env_entry",
               {{"request", {{"env_file_id", env_id}, {"key_name", "NEW"}, {"value", "added"}}}}));
  EXPECT_EQ(read_file(checkout / ".env"), "API_KEY=sk-bundle-1\nPADDED=\" two words \"\nNEW=added\n");
  const Values expected = {
      {".env", {{"API_KEY", "sk-bundle-1"}, {"PADDED", " two words "}, {"NEW", "added"}}},
      {".env.example", {{"API_KEY", ""}}},
  };
  EXPECT_EQ(revealed_values(id), expected);
  // The file is on disk now, and a rescan finds what the workspace holds.
  ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
  EXPECT_EQ(revealed_values(id), expected);
}

constexpr char kUnchanged[] =
    "ok\t{\"added\":[],\"modified\":[],\"removed\":[],\"unchanged\":[\".env\",\".env.example\"],\"kept\":[]}";
constexpr char kNotRegular[] = ".env on disk is not a regular file; move it away to write this file";

// Every write onto a file a bundle brought, by what stands at its path. With
// nothing there, a write that puts a value in creates the file whole from
// the values the workspace holds, with the change made, and from then on it
// is a file like any other; a delete or a reorder changes the workspace
// alone and makes no file. Anything there that no scan has taken in (a
// file, a link to a file outside, a folder) refuses the write before
// anything is written, and the workspace keeps its values.
TEST_F(BundlesIntegration, AWriteOntoAFileABundleBroughtGoesByWhatStandsAtItsPath) {
  using Keys = std::map<std::string, std::string>;
  const Keys bundled = {
      {"API_KEY", "sk-bundle-1"}, {"PADDED", " two words "}, {"DB_URL", "postgres://bundle"}};
  const std::string lines = "API_KEY=sk-bundle-1\nPADDED=\" two words \"\nDB_URL=postgres://bundle\n";
  auto with = [](Keys keys, const std::string& key, const std::string& value) {
    keys[key] = value;
    return keys;
  };
  auto entry = [](const json& d, const std::string& key) { return entry_id(d, ".env", key); };
  struct Write {
    std::string name;
    std::string command;
    std::function<std::string(const json&)> args;
    // The file (none for a change of the workspace alone) and its values
    // once written where nothing stood.
    std::optional<std::string> bytes;
    Keys values;
  };
  const std::vector<Write> writes = {
      {"update", "update_env_value",
       [&](const json& d) { return update_args(entry(d, "DB_URL"), "postgres://new"); },
       "API_KEY=sk-bundle-1\nPADDED=\" two words \"\nDB_URL=postgres://new\n",
       with(bundled, "DB_URL", "postgres://new")},
      {"add", "add_env_entry", [&](const json& d) { return add_args(file_id(d, ".env"), "NEW", "added"); },
       lines + "NEW=added\n", with(bundled, "NEW", "added")},
      {"delete",
       "delete_env_entry",
       [&](const json& d) { return delete_args(entry(d, "API_KEY")); },
       std::nullopt,
       {{"PADDED", " two words "}, {"DB_URL", "postgres://bundle"}}},
      {"reorder", "reorder_env_entries",
       [&](const json& d) {
         return reorder_args(file_id(d, ".env"),
                             {entry(d, "DB_URL"), entry(d, "API_KEY"), entry(d, "PADDED")});
       },
       std::nullopt, bundled},
      {"write-back", "write_env_file",
       [&](const json& d) { return write_args(file_id(d, ".env"), {entry(d, "PADDED")}); }, lines, bundled},
      {"missing-keys", "add_missing_keys_from_example",
       [&](const json& d) {
         return missing_args(file_id(d, ".env.example"), file_id(d, ".env"), "placeholder");
       },
       lines + "EXTRA=CHANGE_ME\n", with(bundled, "EXTRA", "CHANGE_ME")},
  };
  enum class Stands { Nothing, File, Link, Folder };
  const std::vector<std::pair<Stands, std::string>> stands = {{Stands::Nothing, "nothing"},
                                                              {Stands::File, "file"},
                                                              {Stands::Link, "link"},
                                                              {Stands::Folder, "folder"}};
  const fs::path outside = home_ / "shared" / ".env";
  write_file(outside, "X=1\n");

  auto checkout = [&](const std::string& stand, const Write& write) {
    return home_ / "checkouts" / (stand + "-" + write.name);
  };
  BundlePayload payload;
  for (const auto& [stand, stand_name] : stands) {
    for (const Write& write : writes) {
      const fs::path root = checkout(stand_name, write);
      write_file(root / ".env.example", "API_KEY=\nEXTRA=\n");
      payload.projects.push_back(project_with_env(
          root, {{"API_KEY", "sk-bundle-1"}, {"PADDED", " two words "}, {"DB_URL", "postgres://bundle"}}));
    }
  }
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const Keys example = {{"API_KEY", ""}, {"EXTRA", ""}};

  for (const auto& [stand, stand_name] : stands) {
    for (const Write& write : writes) {
      SCOPED_TRACE(stand_name + " " + write.name);
      const fs::path root = checkout(stand_name, write);
      const std::string id = project_at(root);
      ASSERT_TRUE(is_uuid(id));
      // The example on disk is taken in; the bundle's file stays.
      ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
      const json before = ok_json(call("get_project_detail", {{"projectId", id}}));
      const fs::path env = root / ".env";
      if (stand == Stands::File) write_file(env, "API_KEY=from-disk\n");
      if (stand == Stands::Link) fs::create_symlink(outside, env);
      if (stand == Stands::Folder) fs::create_directories(env);

      const std::string reply = session_->call(write.command, write.args(before));
      switch (stand) {
        case Stands::Nothing: {
          ASSERT_TRUE(reply.starts_with("ok\t")) << reply;
          if (!write.bytes) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(env)));
            EXPECT_EQ(revealed_values(id), (Values{{".env", write.values}, {".env.example", example}}));
            EXPECT_EQ(file_of(ok_json(call("get_project_detail", {{"projectId", id}})), ".env")["file_hash"],
                      "");
            break;
          }
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(env)));
          EXPECT_EQ(read_file(env), *write.bytes);
          EXPECT_EQ(revealed_values(id), (Values{{".env", write.values}, {".env.example", example}}));
          // A file like any other: its hash stored, its kept keys under their
          // ids, and a rescan finds it as stored.
          const json after = ok_json(call("get_project_detail", {{"projectId", id}}));
          EXPECT_EQ(file_of(after, ".env")["file_hash"], hash_content(*write.bytes));
          for (const json& kept : file_of(after, ".env")["entries"]) {
            const std::string key = kept["key_name"].get<std::string>();
            if (bundled.contains(key)) {
              EXPECT_EQ(kept["id"], entry_id(before, ".env", key)) << key;
            }
          }
          EXPECT_EQ(call("rescan_project", {{"projectId", id}}), kUnchanged);
          EXPECT_EQ(revealed_values(id), (Values{{".env", write.values}, {".env.example", example}}));
          break;
        }
        case Stands::File:
          EXPECT_EQ(reply,
                    err_reply("env file on disk was modified externally; please reload or rescan first"));
          EXPECT_EQ(read_file(env), "API_KEY=from-disk\n");
          break;
        case Stands::Link:
          EXPECT_EQ(reply, err_reply(kNotRegular));
          EXPECT_TRUE(fs::is_symlink(env));
          EXPECT_EQ(fs::read_symlink(env), outside);
          EXPECT_EQ(read_file(outside), "X=1\n");
          break;
        case Stands::Folder:
          EXPECT_EQ(reply, err_reply(kNotRegular));
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(env)));
          EXPECT_TRUE(fs::is_empty(env));
          break;
      }
      if (stand != Stands::Nothing) {
        EXPECT_EQ(revealed_values(id), (Values{{".env", bundled}, {".env.example", example}}));
        EXPECT_EQ(ok_json(call("get_project_detail", {{"projectId", id}})), before);
      }
    }
  }
}

// A stored first line of a value that went on past it (a scan stores
// `CERT="-----BEGIN` so) cannot be written as a line of its own: a write
// that would make the file with it is refused, naming it, and makes no file.
// Every step the refusal proposes goes through: the update that replaces
// such a value makes the file with what remains, and a delete makes none.
// With two such values, deleting one leaves the other named alone.
TEST_F(BundlesIntegration, AStoredValueThatCannotBeALineRefusesOnlyTheWritesThatWouldWriteIt) {
  const std::string cert = "\"-----BEGIN";
  auto refused_one = [](const std::string& key) {
    return err_reply("the stored value of " + key + " cannot be written to a file: change or delete " + key +
                     " first");
  };
  const fs::path one_root = home_ / "checkouts" / "one-cert";
  const fs::path two_root = home_ / "checkouts" / "two-certs";
  BundlePayload payload;
  payload.projects.push_back(project_with_env(one_root, {{"A", "1"}, {"CERT", cert}, {"B", "2"}}));
  payload.projects.push_back(project_with_env(two_root, {{"A", "1"}, {"C1", cert}, {"C2", cert}}));
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  // Every write that would make the file, each refused with `refused`.
  auto expect_refused = [&](const std::string& id, const std::string& refused, const Values& values) {
    const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
    const std::string env_id = file_id(detail, ".env");
    EXPECT_EQ(session_->call("add_env_entry", add_args(env_id, "NEW", "x")), refused);
    EXPECT_EQ(session_->call("update_env_value", update_args(entry_id(detail, ".env", "A"), "5")), refused);
    EXPECT_EQ(session_->call("write_env_file", write_args(env_id, {})), refused);
    EXPECT_EQ(revealed_values(id), values);
  };

  {
    SCOPED_TRACE("one");
    fs::create_directories(one_root);
    const std::string id = project_at(one_root);
    ASSERT_TRUE(is_uuid(id));
    ASSERT_NO_FATAL_FAILURE(
        expect_refused(id, refused_one("CERT"), Values{{".env", {{"A", "1"}, {"CERT", cert}, {"B", "2"}}}}));
    const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
    ASSERT_TRUE(session_->call("update_env_value", update_args(entry_id(detail, ".env", "CERT"), "plain"))
                    .starts_with("ok\t"));
    EXPECT_EQ(read_file(one_root / ".env"), "A=1\nCERT=plain\nB=2\n");
    EXPECT_EQ(revealed_values(id), (Values{{".env", {{"A", "1"}, {"CERT", "plain"}, {"B", "2"}}}}));
  }
  {
    SCOPED_TRACE("two");
    fs::create_directories(two_root);
    const fs::path env = two_root / ".env";
    const std::string id = project_at(two_root);
    ASSERT_TRUE(is_uuid(id));
    ASSERT_NO_FATAL_FAILURE(expect_refused(
        id, err_reply("the stored values of C1, C2 cannot be written to a file: delete them first"),
        Values{{".env", {{"A", "1"}, {"C1", cert}, {"C2", cert}}}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(env)));

    const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
    ASSERT_TRUE(
        session_->call("delete_env_entry", delete_args(entry_id(detail, ".env", "C1"))).starts_with("ok\t"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(env)));
    ASSERT_NO_FATAL_FAILURE(
        expect_refused(id, refused_one("C2"), Values{{".env", {{"A", "1"}, {"C2", cert}}}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(env)));

    ASSERT_TRUE(session_->call("update_env_value", update_args(entry_id(detail, ".env", "C2"), "plain"))
                    .starts_with("ok\t"));
    EXPECT_EQ(read_file(env), "A=1\nC2=plain\n");
    EXPECT_EQ(revealed_values(id), (Values{{".env", {{"A", "1"}, {"C2", "plain"}}}}));
  }
}

// A kept copy is emptied key by key without its values reaching the disk:
// each delete changes the workspace alone, and the last takes the copy out
// of it. The file on disk keeps what it holds.
TEST_F(BundlesIntegration, AKeptCopyIsEmptiedWithoutItsValuesReachingTheDisk) {
  const fs::path root = home_ / "checkouts" / "emptied";
  fs::create_directories(root);
  const std::string example = "API_KEY=your-api-key\nDB_URL=postgres://localhost/dev\n";
  const Entries placeholders = {{"API_KEY", "your-api-key"}, {"DB_URL", "postgres://localhost/dev"}};
  BundlePayload payload;
  payload.projects.push_back(project_with_env(
      root, {{"API_KEY", "sk-bundle-1"}, {"DB_URL", "postgres://bundle"}, {"TOKEN", "tok-bundle"}}));
  add_bundle_file(payload.projects.back(), ".env.example", placeholders);
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const std::string id = project_at(root);
  ASSERT_TRUE(is_uuid(id));
  write_file(root / ".env.example", example);
  write_file(root / ".env", example);
  EXPECT_EQ(ok_json(call("rescan_project", {{"projectId", id}}))["kept"],
            json::parse(R"([{"relative_path":".env","kept_path":".env.bundle"}])"));

  const std::map<std::string, std::string> disk_values(placeholders.begin(), placeholders.end());
  const Values on_disk = {{".env", disk_values}, {".env.example", disk_values}};
  const fs::path copy = root / ".env.bundle";
  const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
  for (const char* key : {"TOKEN", "API_KEY", "DB_URL"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(call("delete_env_entry", json::parse(delete_args(entry_id(detail, ".env.bundle", key))))
                    .starts_with("ok\t"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
  }
  EXPECT_EQ(revealed_values(id), on_disk);
  EXPECT_EQ(read_file(root / ".env"), example);
  EXPECT_EQ(ok_json(call("rescan_project", {{"projectId", id}}))["kept"], json::array());
  EXPECT_EQ(revealed_values(id), on_disk);
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
}

// A reorder of a file never on disk stores the order alone; the file that a
// later write makes has its lines in that order.
TEST_F(BundlesIntegration, AReorderOfAFileNeverOnDiskStoresTheOrderTheFileIsThenMadeIn) {
  const fs::path root = home_ / "checkouts" / "reordered";
  fs::create_directories(root);
  BundlePayload payload;
  payload.projects.push_back(project_with_env(root, {{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const std::string id = project_at(root);
  ASSERT_TRUE(is_uuid(id));
  const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
  auto entry = [&](const std::string& key) { return entry_id(detail, ".env", key); };
  ASSERT_TRUE(session_
                  ->call("reorder_env_entries",
                         reorder_args(file_id(detail, ".env"), {entry("C"), entry("A"), entry("B")}))
                  .starts_with("ok\t"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".env")));
  std::map<std::string, std::int64_t> lines;
  const json reordered = ok_json(call("get_project_detail", {{"projectId", id}}));
  for (const json& stored : file_of(reordered, ".env")["entries"]) {
    lines[stored["key_name"].get<std::string>()] = stored["line_number"].get<std::int64_t>();
  }
  EXPECT_EQ(lines, (std::map<std::string, std::int64_t>{{"C", 1}, {"A", 2}, {"B", 3}}));

  ASSERT_TRUE(session_->call("update_env_value", update_args(entry("B"), "4")).starts_with("ok\t"));
  EXPECT_EQ(read_file(root / ".env"), "C=3\nA=1\nB=4\n");
}

// A stored file is written only where a scan reads it back: below a folder
// link (inside the project or into a folder every scan passes over), below a
// skipped folder, or below a folder that became a link after the file was
// scanned, every write is refused naming that folder, nothing is written or
// made, and the workspace keeps its values.
TEST_F(BundlesIntegration, NoStoredFileIsWrittenWhereAScanCannotReadItBack) {
  const std::string link_text = "config is a link; a file written there is not read back by a scan";
  struct Case {
    std::string name;
    // The stored file's path; a bundle brings it unless `scanned`.
    std::string path;
    bool scanned;
    std::string refusal;
    // Run once the project's files are stored: the folder link.
    std::function<void(const fs::path&)> arrange;
    // Where nothing may have come to be, or what must hold as it did.
    std::function<void(const fs::path&)> check;
  };
  const std::vector<Case> cases = {
      {"link-inside", "config/.env", false, link_text,
       [](const fs::path& root) {
         fs::create_directories(root / "settings");
         fs::create_directory_symlink(root / "settings", root / "config");
       },
       [](const fs::path& root) { EXPECT_TRUE(fs::is_empty(root / "settings")); }},
      {"link-into-dependencies", "config/.env", false, link_text,
       [](const fs::path& root) {
         fs::create_directories(root / "node_modules" / "cfg");
         fs::create_directory_symlink(root / "node_modules" / "cfg", root / "config");
       },
       [](const fs::path& root) { EXPECT_TRUE(fs::is_empty(root / "node_modules" / "cfg")); }},
      {"skipped-folder", "node_modules/cfg/.env", false,
       "node_modules is passed over by every scan; a file written there is not read back",
       [](const fs::path&) {}, [](const fs::path& root) { EXPECT_FALSE(fs::exists(root / "node_modules")); }},
      {"relinked-after-scan", "config/.env", true, link_text,
       [](const fs::path& root) {
         fs::rename(root / "config", root / "config-copy");
         fs::create_directory_symlink(root / "config-copy", root / "config");
       },
       [](const fs::path& root) { EXPECT_EQ(read_file(root / "config-copy" / ".env"), "A=1\nB=2\n"); }},
  };
  BundlePayload payload;
  for (const Case& c : cases) {
    const fs::path root = home_ / "checkouts" / c.name;
    write_file(root / ".env.example", "A=\nZ=\n");
    payload.projects.push_back({"app", root.string(), {}, {}});
    if (c.scanned) {
      write_file(root / c.path, "A=1\nB=2\n");
    } else {
      add_bundle_file(payload.projects.back(), c.path, {{"A", "1"}, {"B", "2"}});
    }
  }
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const Values stored_values = {{".env.example", {{"A", ""}, {"Z", ""}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home_ / "checkouts" / c.name;
    const std::string id = project_at(root);
    ASSERT_TRUE(is_uuid(id));
    ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
    const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
    Values values = stored_values;
    values[c.path] = {{"A", "1"}, {"B", "2"}};
    ASSERT_EQ(revealed_values(id), values);
    c.arrange(root);

    const std::string env = file_id(detail, c.path);
    const std::string a = entry_id(detail, c.path, "A");
    const std::string b = entry_id(detail, c.path, "B");
    std::vector<std::pair<std::string, std::string>> writes = {
        {"update_env_value", update_args(a, "2")},
        {"add_env_entry", add_args(env, "NEW", "3")},
        {"write_env_file", write_args(env, {a})},
        {"add_missing_keys_from_example", missing_args(file_id(detail, ".env.example"), env, "empty")},
    };
    // A file on disk is written by these too; one that only the workspace
    // holds loses or moves nothing on disk through them.
    if (c.scanned) {
      writes.push_back({"delete_env_entry", delete_args(a)});
      writes.push_back({"reorder_env_entries", reorder_args(env, {b, a})});
    }
    for (const auto& [command, args] : writes) {
      SCOPED_TRACE(command);
      EXPECT_EQ(session_->call(command, args), err_reply(c.refusal));
      c.check(root);
    }
    EXPECT_EQ(revealed_values(id), values);
    if (!c.scanned) {
      ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
      EXPECT_EQ(revealed_values(id), values);
    }
    c.check(root);
  }
}

// A file a bundle brought, below a folder the checkout lacks, is created
// with that folder inside the project, or not at all: a write that fails
// after it made the file takes the file and the folder away again, and a
// folder that leads out of the project lets nothing be made.
TEST_F(BundlesIntegration, AFileABundleBroughtIsMadeInsideTheProjectOrNotAtAll) {
  const fs::path root = home_ / "checkouts" / "folders";
  write_file(root / ".env.example", "A=\nZ=\n");
  BundlePayload payload;
  payload.projects.push_back({"app", root.string(), {}, {}});
  payload.projects[0].env_files.push_back({"config/.env", "default", {}});
  payload.projects[0].env_files[0].entries.push_back({"A", SecretBuffer("1"), 1});
  payload.projects[0].env_files[0].entries.push_back({"C", SecretBuffer("3"), 2});
  ASSERT_NO_FATAL_FAILURE(write_sealed_bundle(payload));
  ASSERT_TRUE(import_bundle(bundle_path_, "merge").starts_with("ok\t"));
  const std::string id = project_at(root);
  ASSERT_TRUE(call("rescan_project", {{"projectId", id}}).starts_with("ok\t"));
  const json detail = ok_json(call("get_project_detail", {{"projectId", id}}));
  const std::string env = file_id(detail, "config/.env");
  const std::string a = entry_id(detail, "config/.env", "A");
  const std::string c = entry_id(detail, "config/.env", "C");
  // The writes that make the file (a delete or a reorder makes none).
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"update_env_value", update_args(a, "2")},
      {"add_env_entry", add_args(env, "B", "2")},
      {"write_env_file", write_args(env, {a})},
      {"add_missing_keys_from_example", missing_args(file_id(detail, ".env.example"), env, "empty")},
  };
  auto execute = [&](const std::string& sql) {
    auto db = Connection::open(workspace_database_path(home_.path()).string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->execute(sql).ok()) << sql;
  };
  execute(
      "CREATE TRIGGER refuse_hashes BEFORE UPDATE OF file_hash ON env_files "
      "BEGIN SELECT RAISE(ABORT, 'hashes refused'); END");
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    EXPECT_EQ(session_->call(command, args), err_reply("database error: hashes refused"));
    EXPECT_FALSE(fs::exists(root / "config"));
  }
  execute("DROP TRIGGER refuse_hashes");
  EXPECT_EQ(revealed_values(id),
            (Values{{"config/.env", {{"A", "1"}, {"C", "3"}}}, {".env.example", {{"A", ""}, {"Z", ""}}}}));

  fs::create_directories(home_ / "elsewhere");
  fs::create_directory_symlink(home_ / "elsewhere", root / "config");
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    EXPECT_EQ(session_->call(command, args),
              err_reply("config is a link; a file written there is not read back by a scan"));
    EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));
  }
  fs::remove(root / "config");
  ASSERT_TRUE(session_->call("update_env_value", update_args(a, "2")).starts_with("ok\t"));
  EXPECT_EQ(read_file(root / "config" / ".env"), "A=2\nC=3\n");
}

}  // namespace
}  // namespace keyloft
