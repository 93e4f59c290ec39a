/*
 * Runs search_env_keys against real stored data. The fixture writes env files into a temporary
 * folder, scans them, persists the scans under the ids p1, p2 and p3 in an in-memory database, and
 * the tests query that database. Hits are usually flattened to one line of text each, so a single
 * comparison covers order, place and status. Two tests edit rows by SQL after the scan to reach
 * states the files alone do not give.
 */
#include "modules/analysis/key_search.h"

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
#include "support/memory_database.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

class KeySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
    // Two projects named "app" (their folders' names) and one named "Beta",
    // which sorts first: upper case before lower case.
    store("p1", "one/app", {{".env", "API_KEY=x\nApi_Key=\nmy_api=changeme\nAKEY=1\nA_KEY=2\nKEY=3\n"}});
    store("p2", "two/app", {{".env", "TOKEN=t\n"}, {".env.local", "DB_HOST=h\n"}});
    store("p3", "three/Beta", {{"config/.env", "\n\napi_x=1\n"}});
  }

  // A failed ASSERT leaves only this helper; SetUp still goes on to its next call.
  void store(const std::string& project_id, const std::string& folder,
             const std::map<std::string, std::string>& files) {
    const std::filesystem::path root = dir_ / folder;
    for (const auto& [relative_path, text] : files) {
      std::filesystem::create_directories((root / relative_path).parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // scan reads it.
      std::ofstream(root / relative_path, std::ios::binary) << text;
    }
    auto scanned = scan_project_folder(root);
    ASSERT_TRUE(scanned.ok()) << scanned.error().diagnostic();
    auto stored =
        persist_scan(*db_, SecretBuffer(std::string(32, '\x11')), root.string(), project_id, *scanned);
    ASSERT_TRUE(stored.ok()) << stored.error().diagnostic();
  }

  void exec(const std::string& sql) {
    Status status = db_->execute(sql);
    ASSERT_TRUE(status.ok()) << status.error().diagnostic() << " in " << sql;
  }

  // Each hit as "project_id project_name relative_path key_name status".
  std::vector<std::string> search(std::string_view query) {
    auto hits = search_env_keys(*db_, query);
    // ASSERT cannot be used in a function that returns a value. Recording the failure here keeps
    // an error from passing as an expected empty list.
    EXPECT_TRUE(hits.ok()) << hits.error().diagnostic();
    std::vector<std::string> lines;
    if (!hits.ok()) return lines;
    for (const KeySearchHit& hit : *hits) {
      lines.push_back(hit.project_id + " " + hit.project_name + " " + hit.relative_path + " " + hit.key_name +
                      " " + hit.status);
    }
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<Connection> db_;
};

using Hits = std::vector<std::string>;

// Names sort by byte: AKEY, API_KEY, A_KEY, Api_Key, because K (0x4B) < P (0x50) < _ (0x5F) < p
// (0x70). Lower-case my_api therefore follows even TOKEN of the other project.
const Hits kEveryKey = {
    "p3 Beta config/.env api_x present",
    // The two "app" projects are merged by path, then key name.
    "p1 app .env AKEY present",
    "p1 app .env API_KEY present",
    "p1 app .env A_KEY present",
    "p1 app .env Api_Key empty",
    "p1 app .env KEY present",
    "p2 app .env TOKEN present",
    "p1 app .env my_api placeholder",
    "p2 app .env.local DB_HOST present",
};

// The query acts as a LIKE pattern, so "%" keeps its meaning inside it: "A%KEY" takes AKEY with
// nothing in between and API_KEY with "PI_" in between, but not KEY, which has no A.
TEST_F(KeySearchTest, MatchesTheTrimmedQueryAnywhereInTheKeyName) {
  const struct {
    std::string_view query;
    Hits hits;
  } cases[] = {
      // ASCII letters match in either case; only the ends are trimmed.
      {"  api ",
       {"p3 Beta config/.env api_x present", "p1 app .env API_KEY present", "p1 app .env Api_Key empty",
        "p1 app .env my_api placeholder"}},
      {"\tdb_HOST\n", {"p2 app .env.local DB_HOST present"}},
      {"", kEveryKey},
      {" \t ", kEveryKey},
      {"%", kEveryKey},
      // "_" stands for any one character, so AKEY matches as well as A_KEY,
      // but KEY (nothing before it) does not.
      {"_KEY",
       {"p1 app .env AKEY present", "p1 app .env API_KEY present", "p1 app .env A_KEY present",
        "p1 app .env Api_Key empty"}},
      {"A%KEY",
       {"p1 app .env AKEY present", "p1 app .env API_KEY present", "p1 app .env A_KEY present",
        "p1 app .env Api_Key empty"}},
      {"nothing", {}},
      // Bound as a parameter: SQL in the query is only text to match.
      {"' OR 1=1 --", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.query), c.hits) << "query \"" << c.query << "\"";
}

TEST_F(KeySearchTest, InnerSpacesAndNonAsciiLettersMatchExactly) {
  // Keys the scanner never stores, but a bundle can.
  exec("UPDATE env_entries SET key_name = 'DB HOST' WHERE key_name = 'DB_HOST'");
  // The bytes C3 84 are a capital A umlaut, C3 A4 the small one. LIKE folds only ASCII letters, so
  // "pfel" finds PFEL while the small umlaut does not find the capital.
  exec("UPDATE env_entries SET key_name = '\xc3\x84PFEL' WHERE key_name = 'TOKEN'");
  EXPECT_EQ(search("db host"), Hits{"p2 app .env.local DB HOST present"});
  EXPECT_EQ(search("DB_HOST"), Hits{"p2 app .env.local DB HOST present"});
  EXPECT_EQ(search("DBHOST"), Hits{});
  EXPECT_EQ(search("\xc3\x84pfel"), Hits{"p2 app .env \xc3\x84PFEL present"});
  EXPECT_EQ(search("\xc3\xa4pfel"), Hits{});
}

TEST_F(KeySearchTest, EmptyOutranksPlaceholder) {
  exec("UPDATE env_entries SET is_placeholder = 1 WHERE key_name = 'Api_Key'");
  EXPECT_EQ(search("Api_Key"), (Hits{"p1 app .env API_KEY present", "p1 app .env Api_Key empty"}));
}

TEST_F(KeySearchTest, HitsCarryTheirPlaceAndNoValue) {
  auto hits = search_env_keys(*db_, "api_x");
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  // The file id is not fixed by the fixture, so it is taken from the hit. The rest of the text is
  // compared whole, and an extra member such as a value would fail.
  const std::string file = hits->front().env_file_id;
  const std::string expected =
      R"([{"project_id":"p3","project_name":"Beta","env_file_id":")" + file +
      R"(","relative_path":"config/.env","key_name":"api_x","line_number":3,"status":"present"}])";
  JsonWriter out;
  write_key_search_hits(out, *hits);
  EXPECT_EQ(out.take_text().value(), expected);
}

// SQLite's default limit for a LIKE pattern is 50000 bytes. The query alone just reaches it, and
// the wildcards that let it match anywhere take it over.
TEST_F(KeySearchTest, APatternOverSqlitesLimitIsItsDatabaseError) {
  auto hits = search_env_keys(*db_, std::string(50000, 'A'));
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.error().display(), "database error: LIKE or GLOB pattern too complex");
}

}  // namespace
}  // namespace keyloft
