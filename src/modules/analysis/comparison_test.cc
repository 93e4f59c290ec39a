/*
 * Runs the two comparisons against rows that the real scanner, persister and snapshot writer have
 * stored in an in-memory database, and checks the serialized reply as one exact string. A test
 * writes files to a temporary folder, stores their scan, looks up the generated ids and passes
 * those ids to a comparison. Expected text is built from the same ids by small string helpers, so
 * member order, masks and the null value are pinned together with the statuses. Some tests then
 * alter stored rows through SQL, or swap the key, to reach states a scan would not produce. The
 * key that stored a project must still be in place when its values are compared, unless failure is
 * the point.
 */
#include "modules/analysis/comparison.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/snapshots/snapshots.h"
#include "modules/workspace/crypto.h"
#include "support/memory_database.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

using Files = std::map<std::string, std::string>;

// A fixed 32-byte key makes storing and comparing agree without any key derivation.
SecretBuffer test_key() {
  return SecretBuffer(std::string(32, '\x3c'));
}

// Database, folder and key belong to one test: GoogleTest builds a new fixture for each, so ids
// and altered rows do not carry over.
class ComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_memory_workspace_database();
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference db_
    // unchecked.
    ASSERT_NE(db_, nullptr);
  }

  // Writes `files` into the folder `folder` (replacing what was there) and
  // stores its scan as the project `project_id`.
  void store_project(const std::string& project_id, const std::string& folder, const Files& files) {
    const std::filesystem::path root = dir_ / folder;
    // Clearing first makes a second call a true replacement: a file left out of `files` is gone
    // from disk before the scan. A folder that does not exist yet is no error here.
    std::filesystem::remove_all(root);
    for (const auto& [relative_path, text] : files) {
      std::filesystem::create_directories((root / relative_path).parent_path());
      // The temporary stream is closed at the end of this statement, so the scan below reads
      // complete files. Binary mode keeps "\n" as one byte on every platform.
      std::ofstream(root / relative_path, std::ios::binary) << text;
    }
    auto scanned = scan_project_folder(root);
    ASSERT_TRUE(scanned.ok()) << scanned.error().diagnostic();
    // Storing a project id again keeps the id of a file whose relative path is unchanged. Tests
    // rely on this when they fetch an id once and use it after a second store.
    auto stored = persist_scan(*db_, key_, root.string(), project_id, *scanned);
    ASSERT_TRUE(stored.ok()) << stored.error().diagnostic();
  }

  // Both project and path are needed, since two projects can each hold a ".env". The checks are
  // EXPECT because ASSERT returns without a value and so cannot be used in a function that returns
  // a string.
  std::string file_id(const std::string& project_id, const std::string& relative_path) {
    auto query = db_->prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2");
    EXPECT_TRUE(query.ok());
    // SQLite counts bound parameters from 1 but result columns from 0.
    query->bind(1, project_id).bind(2, relative_path);
    auto found = query->step();
    EXPECT_TRUE(found.ok() && *found) << relative_path;
    return *query->text(0);
  }

  // Changes stored rows directly, past the persister, so flags and sealed values can be made to
  // disagree with what a scan would write.
  void exec(const std::string& sql) {
    Status status = db_->execute(sql);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic() << " in " << sql;
  }

  // The compact reply text of a comparison of env files, or its error text.
  std::string compare_files(const std::vector<std::string>& ids) {
    // Success and failure both become text, so one EXPECT_EQ covers either outcome and a
    // surprising error shows up in the failure message.
    auto result = compare_env_files(*db_, key_, ids);
    return result.ok() ? write_comparison(*result).dump() : "error: " + result.error().display();
  }

  std::string compare_snapshots(const std::vector<std::string>& ids) {
    auto result = compare_snapshot_payloads(*db_, key_, ids);
    return result.ok() ? write_comparison(*result).dump() : "error: " + result.error().display();
  }

  // Records a snapshot and answers its id (the newest of the project).
  std::string snapshot(const std::string& project_id, std::optional<std::string> env_file_id,
                       const std::string& reason) {
    std::optional<std::string_view> file;
    // The view points into the by-value parameter, which outlives the call below. With no id the
    // snapshot covers the whole project, with one just that file.
    if (env_file_id) file = *env_file_id;
    Status status = create_version_snapshot(*db_, key_, project_id, file, reason);
    EXPECT_TRUE(status.ok()) << status.error().diagnostic();
    // Creation reports only a status, so the id comes from the listing, whose first entry is the
    // newest snapshot.
    auto listed = list_project_snapshots(*db_, project_id);
    EXPECT_TRUE(listed.ok() && !listed->empty());
    return listed->front().id;
  }

  TempDir dir_;
  // Not const, so that a test can replace it after storing and try to read with a different key.
  SecretBuffer key_ = test_key();
  std::unique_ptr<Connection> db_;
};

// One cell in the reply's own spelling.
std::string cell(const std::string& id, const std::string& mask, const std::string& status) {
  // Arguments are pasted in without JSON escaping, so they must hold no quotes, backslashes or
  // control characters.
  return R"({"env_file_id":")" + id + R"(","masked_value":")" + mask + R"(","value":null,"status":")" +
         status + R"("})";
}

std::string row(const std::string& key, const std::vector<std::string>& cells, const std::string& status) {
  std::string text = R"({"key_name":")" + key + R"(","cells":[)";
  for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "," : "") + cells[i];
  return text + R"(],"status":")" + status + R"("})";
}

// Each column pair is an id and its heading. For snapshots the heading is the reason, yet it still
// appears under "relative_path".
std::string result(const std::vector<std::pair<std::string, std::string>>& columns,
                   const std::vector<std::string>& rows) {
  std::string text = R"({"env_files":[)";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The explicit std::string is needed because the next operand is a literal too, and two
    // character pointers cannot be added. The rows loop adds to a std::string and needs none.
    text += std::string(i ? "," : "") + R"({"id":")" + columns[i].first + R"(","relative_path":")" +
            columns[i].second + R"("})";
  }
  text += R"(],"rows":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + rows[i];
  return text + "]}";
}

// With nothing to compare, both arrays are still written, as empty ones.
const char kEmptyResult[] = R"({"env_files":[],"rows":[]})";

// The two files list their keys in different orders, so the expected order can only come from
// sorting. Upper case sorts before lower case in bytes, which puts "a" (0x61) after "PH" (0x50).
TEST_F(ComparisonTest, EnvFilesGiveMasksStatusesAndByteOrderedRows) {
  store_project("p1", "shop",
                {{".env", "a=one\nB=same\nA_1=x\nCASE=Secret\nEMPTY_ONE=\nPH=changeme\nONLY_HERE=1\n"},
                 {"config/.env.local", "A_1=y\nB=same\na=one\nCASE=secret\nEMPTY_ONE=set\nPH=changeme\n"}});
  const std::string env = file_id("p1", ".env");
  const std::string local = file_id("p1", "config/.env.local");

  // One mask serves values of different lengths, such as "x" and "Secret", so the reply does not
  // reveal how long a value is.
  auto hidden = [](const std::string& id) { return cell(id, "********", "present"); };
  EXPECT_EQ(
      compare_files({env, local}),
      result({{env, ".env"}, {local, "config/.env.local"}},
             {
                 row("A_1", {hidden(env), hidden(local)}, "different"),
                 row("B", {hidden(env), hidden(local)}, "same"),
                 // Letter case makes values differ.
                 row("CASE", {hidden(env), hidden(local)}, "different"),
                 row("EMPTY_ONE", {cell(env, "empty", "empty"), hidden(local)}, "empty"),
                 row("ONLY_HERE", {hidden(env), cell(local, "missing", "missing")}, "missing"),
                 // A placeholder outranks agreement.
                 row("PH", {cell(env, "********", "placeholder"), cell(local, "********", "placeholder")},
                     "placeholder"),
                 row("a", {hidden(env), hidden(local)}, "same"),
             }));
}

TEST_F(ComparisonTest, MissingOutranksEmptyWhichOutranksPlaceholder) {
  store_project("p1", "shop",
                {{".env", "A=\nB=changeme\n"}, {".env.local", "B=\n"}, {".env.test", "A=x\nB=changeme\n"}});
  const std::string one = file_id("p1", ".env");
  const std::string two = file_id("p1", ".env.local");
  const std::string three = file_id("p1", ".env.test");
  // Row A meets empty, missing and present, and missing wins although the empty cell comes first.
  // Row B has two placeholders against one empty cell, and empty still wins, so neither column
  // order nor majority decides.
  EXPECT_EQ(compare_files({one, two, three}),
            result({{one, ".env"}, {two, ".env.local"}, {three, ".env.test"}},
                   {row("A",
                        {cell(one, "empty", "empty"), cell(two, "missing", "missing"),
                         cell(three, "********", "present")},
                        "missing"),
                    row("B",
                        {cell(one, "********", "placeholder"), cell(two, "empty", "empty"),
                         cell(three, "********", "placeholder")},
                        "empty")}));
}

TEST_F(ComparisonTest, StatusesFollowTheStoredFlagsNotTheValue) {
  store_project("p1", "shop", {{".env", "A=x\nB=y\n"}});
  exec("UPDATE env_entries SET is_placeholder = 1 WHERE key_name = 'A'");
  // Only the value 1 counts as set.
  exec("UPDATE env_entries SET is_empty = 2 WHERE key_name = 'B'");
  const std::string env = file_id("p1", ".env");
  // A keeps the hidden mask because masks follow the decrypted length, here 1, while its status
  // follows the altered flag. B's flag of 2 is ignored, and one column alone has one distinct
  // value, hence "same".
  EXPECT_EQ(compare_files({env}),
            result({{env, ".env"}}, {row("A", {cell(env, "********", "placeholder")}, "placeholder"),
                                     row("B", {cell(env, "********", "present")}, "same")}));
}

TEST_F(ComparisonTest, ColumnsFollowTheRequestSkippingUnknownIds) {
  store_project("p1", "shop", {{".env", "A=x\n"}, {".env.empty", "# nothing here\n"}});
  store_project("p2", "blog", {{".env", "A=x\nZ=1\n"}});
  const std::string shop = file_id("p1", ".env");
  const std::string nothing = file_id("p1", ".env.empty");
  const std::string blog = file_id("p2", ".env");

  EXPECT_EQ(compare_files({}), kEmptyResult);
  EXPECT_EQ(compare_files({"no-such-id", "other"}), kEmptyResult);
  EXPECT_EQ(compare_files({"no-such-id", shop}),
            result({{shop, ".env"}}, {row("A", {cell(shop, "********", "present")}, "same")}));
  // A repeated id is a repeated column; files of two projects merge by key name.
  EXPECT_EQ(compare_files({blog, shop, blog}),
            result({{blog, ".env"}, {shop, ".env"}, {blog, ".env"}},
                   {row("A",
                        {cell(blog, "********", "present"), cell(shop, "********", "present"),
                         cell(blog, "********", "present")},
                        "same"),
                    row("Z",
                        {cell(blog, "********", "present"), cell(shop, "missing", "missing"),
                         cell(blog, "********", "present")},
                        "missing")}));
  // A file without entries makes a column that lacks every key.
  EXPECT_EQ(compare_files({nothing}), result({{nothing, ".env.empty"}}, {}));
  // Rows come from the keys the columns hold between them. Alone the entryless file yields no
  // rows; beside `shop` it lacks A.
  EXPECT_EQ(compare_files({shop, nothing}),
            result({{shop, ".env"}, {nothing, ".env.empty"}},
                   {row("A", {cell(shop, "********", "present"), cell(nothing, "missing", "missing")},
                        "missing")}));
}

TEST_F(ComparisonTest, OneValueThatDoesNotDecryptFailsTheWholeComparison) {
  store_project("p1", "shop", {{".env", "A=x\nB=y\n"}});
  const std::string env = file_id("p1", ".env");
  // The new tag is still well-formed base64, so the failure comes from authentication and not from
  // decoding. A remains readable, yet no partial result is returned.
  exec("UPDATE env_entries SET value_tag = 'AAAAAAAAAAAAAAAAAAAAAA==' WHERE key_name = 'B'");
  EXPECT_EQ(compare_files({env}), "error: crypto error");
  // "*" is outside the base64 alphabet. The tag is still the wrong one, so the changed error shows
  // that decoding fails before authentication is tried.
  exec("UPDATE env_entries SET value_nonce = '*' WHERE key_name = 'B'");
  EXPECT_EQ(compare_files({env}), "error: invalid base64 data");
  // A value moved to another key no longer matches its associated data.
  store_project("p1", "shop", {{".env", "A=x\nB=y\n"}});
  exec("UPDATE env_entries SET key_name = 'C' WHERE key_name = 'B'");
  EXPECT_EQ(compare_files({env}), "error: crypto error");
  // Another key decrypts nothing.
  store_project("p1", "shop", {{".env", "A=x\n"}});
  // The rows stay sealed under the earlier key, while later helper calls read with this one. The
  // length is again 32 bytes, so only the content differs.
  key_ = SecretBuffer(std::string(32, '\x01'));
  EXPECT_EQ(compare_files({env}), "error: crypto error");
}

TEST_F(ComparisonTest, SnapshotsCompareRowsKeyedByPathAndKey) {
  store_project("p1", "shop",
                {{"config/.env", "API_KEY=old\nEMPTY=\nSAME=1\n"}, {".env.local", "SAME=1\nLOCAL=x\n"}});
  const std::string config = file_id("p1", "config/.env");
  const std::string whole = snapshot("p1", std::nullopt, "Initial import");

  store_project(
      "p1", "shop",
      {{"config/.env", "API_KEY=new\nEMPTY=now set\nSAME=1\n"}, {".env.local", "SAME=1\nLOCAL=x\n"}});
  const std::string single = snapshot("p1", config, "Value updated");

  // Unlike env files, a column lacking the key does not affect the row: LOCAL has one holder and
  // is "same". An empty value counts as a value, so EMPTY, "" against "now set", is "different"
  // and not "empty".
  const std::string expected =
      result({{whole, "Initial import"}, {single, "Value updated"}},
             {
                 // Files in byte order of their rows: ".env.local" before "config/.env".
                 row(".env.local:LOCAL",
                     {cell(whole, "********", "present"), cell(single, "missing", "missing")}, "same"),
                 row(".env.local:SAME",
                     {cell(whole, "********", "present"), cell(single, "missing", "missing")}, "same"),
                 row("config/.env:API_KEY",
                     {cell(whole, "********", "present"), cell(single, "********", "present")}, "different"),
                 row("config/.env:EMPTY",
                     {cell(whole, "empty", "empty"), cell(single, "********", "present")}, "different"),
                 row("config/.env:SAME",
                     {cell(whole, "********", "present"), cell(single, "********", "present")}, "same"),
             });
  EXPECT_EQ(compare_snapshots({whole, single}), expected);

  // The snapshots outlive the files they were taken of.
  store_project("p1", "shop", {{".env.other", "X=1\n"}});
  EXPECT_EQ(compare_snapshots({whole, single}), expected);
}

TEST_F(ComparisonTest, SnapshotIdsMustAllNameSnapshots) {
  store_project("p1", "shop", {{".env", "A=x\n"}});
  const std::string id = snapshot("p1", std::nullopt, "Initial import");
  EXPECT_EQ(compare_snapshots({}), kEmptyResult);
  EXPECT_EQ(
      compare_snapshots({id, id}),
      result({{id, "Initial import"}, {id, "Initial import"}},
             {row(".env:A", {cell(id, "********", "present"), cell(id, "********", "present")}, "same")}));
  // One unknown id fails the call even beside a valid one, where an env-file comparison would skip
  // it.
  EXPECT_EQ(compare_snapshots({id, "no-such-snapshot"}), "error: database error: Query returned no rows");
}

TEST_F(ComparisonTest, SnapshotPayloadsAreAuthenticatedAndRead) {
  store_project("p1", "shop", {{".env", "A=x\n"}});
  const std::string id = snapshot("p1", std::nullopt, "Initial import");

  // The same sealed payload under another snapshot id fails: the id is part
  // of the associated data.
  exec(
      "INSERT INTO version_snapshots SELECT 'copy', project_id, env_file_id, reason, payload_ciphertext, "
      "payload_nonce, payload_tag, key_version, created_at FROM version_snapshots WHERE id = '" +
      id + "'");
  EXPECT_EQ(compare_snapshots({"copy"}), "error: crypto error");

  // A payload that decrypts but is not one.
  auto sealed = encrypt_value(key_, R"({"project_name":"shop","root_path":"/r"})",
                              snapshot_associated_data("p1", "odd"));
  ASSERT_TRUE(sealed.ok());
  // The row's id and project must equal those in the associated data above, or decryption would
  // fail first and the payload would not be parsed.
  exec("INSERT INTO version_snapshots VALUES ('odd', 'p1', NULL, 'r', '" + sealed->ciphertext + "', '" +
       sealed->nonce + "', '" + sealed->tag + "', 1, 't')");
  // The payload is 40 characters long, so column 40 is its closing brace, where the object ends
  // without the required field.
  EXPECT_EQ(compare_snapshots({id, "odd"}),
            "error: json error: missing field `env_files` at line 1 column 40");
}

}  // namespace
}  // namespace keyloft
