/*
 * Runs one harness process per suite, held in static members, and checks its replies with gtest
 * expectations. start_suite has to run before any other suite helper, because the home, work
 * folder and session are null until then, and end_suite makes them null again. The JSON helpers
 * look things up in a project detail, while each SQL helper opens a connection of its own to the
 * workspace database.
 */
#include "support/integration_suite.h"

#include <chrono>

#include "support/test_files.h"

namespace keyloft {

namespace fs = std::filesystem;
using json = nlohmann::json;

json ok_json(const std::string& reply) {
  EXPECT_TRUE(reply.starts_with("ok\t")) << reply;
  // EXPECT_TRUE does not leave the function, so the prefix is tested again. Without this an error
  // could pass for a result: `err\t"x"` less three characters is still valid JSON, the string "x".
  if (!reply.starts_with("ok\t")) return json::object();
  return json::parse(reply.substr(3));
}

std::string err_reply(std::string_view text) {
  return "err\t" + json(text).dump();
}

std::string request_args(const json& record) {
  return json{{"request", record}}.dump();
}

// The reference points into `detail`, which must outlive it and must have the key "env_files". The
// fallback is static so that its reference stays valid too.
const json& file_of(const json& detail, const std::string& relative_path) {
  for (const json& file : detail["env_files"]) {
    if (file["relative_path"] == relative_path) return file;
  }
  ADD_FAILURE() << "no env file " << relative_path;
  static const json none = json::object();
  return none;
}

std::string file_id(const json& detail, const std::string& relative_path) {
  return file_of(detail, relative_path).value("id", "");
}

std::string entry_id(const json& detail, const std::string& relative_path, const std::string& key) {
  for (const json& entry : file_of(detail, relative_path).value("entries", json::array())) {
    if (entry["key_name"] == key) return entry["id"];
  }
  ADD_FAILURE() << "no entry " << key << " in " << relative_path;
  return "";
}

TempDir* HarnessSuite::home_ = nullptr;
fs::path* HarnessSuite::work_ = nullptr;
InvokeSession* HarnessSuite::session_ = nullptr;

void HarnessSuite::start_suite() {
  home_ = new TempDir();
  // canonical() needs a path that exists, so only the home is resolved and "work" is appended
  // afterwards.
  work_ = new fs::path(fs::canonical(home_->path()) / "work");
  session_ = new InvokeSession(InvokeOptions{home_->path()});
}

void HarnessSuite::end_suite() {
  // The session goes first: its destructor waits for the process to end, which still uses the
  // home.
  delete session_;
  delete work_;
  delete home_;
  session_ = nullptr;
  work_ = nullptr;
  home_ = nullptr;
}

void HarnessSuite::start_seeded_suite(std::string_view passphrase) {
  start_suite();
  write_file(root("seed") / ".env", "SEED=1\n");
  const std::string created = create_workspace(root("seed"), passphrase);
  ASSERT_TRUE(created.starts_with("ok\t")) << created;
}

std::string HarnessSuite::create_workspace(const fs::path& root, std::string_view passphrase) {
  std::string reply = call("create_workspace_and_import",
                           request_args({{"target", {{"path", root.string()}, {"kind", "folder"}}},
                                         {"passphrase", passphrase},
                                         {"trust_device", false}}));
  // Waits only after a success, so that a refused creation returns its reply without waiting for a
  // comparison.
  if (reply.starts_with("ok\t")) {
    EXPECT_TRUE(session_->wait_for_event("projects-compared", std::chrono::seconds(60)).has_value());
  }
  return reply;
}

json HarnessSuite::import_project(const std::string& name, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) write_file(root(name) / path, text);
  return ok_json(call("import_project", json{{"rootPath", root(name).string()}}.dump()));
}

std::unique_ptr<Connection> HarnessSuite::database() {
  auto db = Connection::open(workspace_database_path(home_->path()).string());
  EXPECT_TRUE(db.ok());
  return std::move(db).value();
}

void HarnessSuite::execute(const std::string& sql, const std::vector<std::string>& parameters) {
  auto db = database();
  auto statement = db->prepare(sql);
  ASSERT_TRUE(statement.ok()) << sql;
  // SQL parameters count from 1 and the vector from 0.
  for (std::size_t i = 0; i < parameters.size(); ++i) statement->bind(static_cast<int>(i + 1), parameters[i]);
  Status run = statement->run();
  ASSERT_TRUE(run.ok()) << sql << ": " << run.error().display();
}

std::string HarnessSuite::text_of(const std::string& sql, const std::string& parameter) {
  auto db = database();
  auto query = db->prepare(sql);
  EXPECT_TRUE(query.ok()) << sql;
  query->bind(1, parameter);
  auto row = query->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  if (!row.ok() || !*row) return "";
  if (query->is_null(0)) return "<null>";
  // An integer is tried before text, so a stored 3 comes back as "3"; text is read only when that
  // fails.
  auto integer = query->integer(0);
  if (integer.ok()) return std::to_string(*integer);
  return query->text(0).value();
}

std::int64_t HarnessSuite::count(const std::string& sql, const std::string& parameter) {
  auto db = database();
  auto query = db->prepare(sql);
  EXPECT_TRUE(query.ok()) << sql;
  // An empty parameter means that nothing is bound, which lets a query without ?1 use this too.
  if (!parameter.empty()) query->bind(1, parameter);
  auto row = query->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return query->integer(0).value();
}

std::string HarnessSuite::stored_hash(const std::string& env_file_id) {
  return text_of("SELECT file_hash FROM env_files WHERE id = ?1", env_file_id);
}

std::int64_t HarnessSuite::project_snapshots(const std::string& project_id) {
  return count("SELECT count(*) FROM version_snapshots WHERE project_id = ?1", project_id);
}

}  // namespace keyloft
