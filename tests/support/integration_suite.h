// What the integration tests share: reading the headless harness's replies,
// looking things up in a project detail, and one harness for a whole suite
// whose workspace is created once (key derivation is slow under the
// sanitizers), into which every test imports projects of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "modules/database/connection.h"
#include "support/invoke_harness.h"
#include "support/temp_dir.h"

namespace keyloft {

// The JSON of an "ok" reply; anything else fails the test and answers an
// empty object.
nlohmann::json ok_json(const std::string& reply);

// The "err" reply carrying `text`.
std::string err_reply(std::string_view text);

// The arguments {"request": record}.
std::string request_args(const nlohmann::json& record);

// The env file `relative_path` of a project detail (an empty object, and a
// failed test, when it has none), its id, and the id of its entry `key`.
const nlohmann::json& file_of(const nlohmann::json& detail, const std::string& relative_path);
std::string file_id(const nlohmann::json& detail, const std::string& relative_path);
std::string entry_id(const nlohmann::json& detail, const std::string& relative_path, const std::string& key);

class HarnessSuite : public ::testing::Test {
 protected:
  // For SetUpTestSuite: a fresh home with the folder work_ in it, and a
  // harness started there.
  static void start_suite();
  // For SetUpTestSuite: start_suite, then the workspace created with
  // `passphrase` from the folder "seed" holding one .env, for suites whose
  // tests import projects of their own.
  static void start_seeded_suite(std::string_view passphrase);
  // For TearDownTestSuite: stops the harness and removes the home.
  static void end_suite();

  // create_workspace_and_import of the folder `root` with `passphrase`, not
  // trusting the device; the reply, once the comparison of every project
  // that the unlock set off is done, so that it rescans nothing a test
  // changes later.
  static std::string create_workspace(const std::filesystem::path& root, std::string_view passphrase);

  static std::string call(std::string_view name, std::string_view args = "{}") {
    return session_->call(name, args);
  }

  // The folder `name` below work_.
  static std::filesystem::path root(const std::string& name) { return *work_ / name; }
  // Makes the project folder `name` with `files` and imports it; its detail.
  static nlohmann::json import_project(const std::string& name,
                                       const std::map<std::string, std::string>& files);

  // The workspace database, opened beside the running harness.
  static std::unique_ptr<Connection> database();
  // Runs `sql` with ?1, ?2, ... bound to `parameters`.
  static void execute(const std::string& sql, const std::vector<std::string>& parameters = {});
  // The first column of the first row `sql` answers with ?1 bound to
  // `parameter`, as text ("<null>" for NULL); empty, and a failed test, when
  // there is no row.
  static std::string text_of(const std::string& sql, const std::string& parameter);
  // The one integer `sql` answers, with ?1 bound to `parameter` unless empty.
  static std::int64_t count(const std::string& sql, const std::string& parameter = "");
  // The hash stored for the env file: what the core last wrote or read.
  static std::string stored_hash(const std::string& env_file_id);
  // How many version snapshots the project has.
  static std::int64_t project_snapshots(const std::string& project_id);

  static TempDir* home_;
  // The folder "work" in the home, its path with links resolved as the core
  // stores paths.
  static std::filesystem::path* work_;
  static InvokeSession* session_;
};

}  // namespace keyloft
