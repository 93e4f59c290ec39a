/*
 * Runs both ways of adding an example's missing keys against a real project, imported from two
 * small files on disk. Each test starts from the same example and target, calls one operation,
 * then looks at what it returned, at the database rows and at the file text. Generation must leave
 * the file alone, while adding must change only its end. The refusal tests also check that nothing
 * was written.
 */
#include "modules/variables/service/example_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/workspace/crypto.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/workspace_fixture.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(FilterMissingKeys, KeepsTheListsOrderAndComparesExactly) {
  // "api_key" is kept although "API_KEY" is present, which would fail if letter case were ignored.
  // The results also keep the order of the first list.
  EXPECT_EQ(filter_missing_keys({"A", "api_key", "B", "C"}, {"B", "API_KEY"}), (Names{"A", "api_key", "C"}));
  EXPECT_EQ(filter_missing_keys({"A"}, {"A"}), Names{});
  EXPECT_EQ(filter_missing_keys({}, {"A"}), Names{});
}

// One project with an example (A, B, C on lines 1, 2, 5) and a target that
// has B, with comment lines after its last entry.
class ExampleKeysTest : public WorkspaceTest {
 protected:
  // The import turns the files into stored entries, which both operations depend on. The base
  // set-up has to run first, because the root folder and database come from it.
  void SetUp() override {
    WorkspaceTest::SetUp();
    write_file(root_ / ".env.example", "A=\nB=\n\n# c\nC=\n");
    // Mixed line endings and trailing comment and blank lines are deliberate: they tell the last
    // stored line, 2, from the end of the file, and show whether old bytes are kept.
    write_file(root_ / ".env", "# first\nB=7\r\n# trailing\n\n");
    const ProjectDetail imported = import_root();
    ASSERT_EQ(imported.env_files.size(), 2u);
    project_id_ = imported.project.id;
    // Ids are made by the import, so they are matched by path and not by position in the list.
    for (const EnvFileDetail& file : imported.env_files) {
      (file.relative_path == ".env" ? target_id_ : example_id_) = file.id;
    }
  }

  // Uses EXPECT checks because the ASSERT forms cannot be used in a function that returns a value.
  // The query has to give a row, and its first column is the result.
  std::string text(const std::string& sql, const std::string& parameter) {
    auto query = db_->prepare(sql);
    EXPECT_TRUE(query.ok()) << sql;
    query->bind(1, parameter);
    EXPECT_TRUE(query->step().value()) << sql;
    return query->text(0).value();
  }
  std::int64_t snapshots(const std::string& reason) {
    return count("SELECT COUNT(*) FROM version_snapshots WHERE reason = ?1", reason);
  }
  // An empty example id stands for the fixture's own example; no value leaves the default unset,
  // which is a different request from an empty one.
  Result<std::vector<GeneratedEntry>> generate(std::optional<std::string> value,
                                               const std::string& example = "") {
    GenerateFromExampleRequest request{example.empty() ? example_id_ : example, target_id_, std::nullopt};
    if (value) request.default_value.emplace(*value);
    return generate_from_example(*db_, key_, request);
  }

  std::string project_id_;
  std::string example_id_;
  std::string target_id_;
};

// An id without a file gives empty lists and not an error, so callers that need the file to exist
// must check that themselves.
TEST_F(ExampleKeysTest, KeyQueriesGoByTheStoredEntries) {
  EXPECT_EQ(key_names_in_file_order(*db_, example_id_).value(), (Names{"A", "B", "C"}));
  EXPECT_EQ(key_names_of_file(*db_, target_id_).value(), (std::set<std::string>{"B"}));
  EXPECT_EQ(key_names_in_file_order(*db_, "no-such-file").value(), Names{});
  EXPECT_EQ(key_names_of_file(*db_, "no-such-file").value(), std::set<std::string>{});
}

// The file text and the stored hash are taken first and compared after the call, since a change to
// either would mean that generation had reached the file or its record.
TEST_F(ExampleKeysTest, GenerateNumbersAfterTheLastStoredLineAndNeverTouchesTheFile) {
  const std::string before = read_file(root_ / ".env");
  const std::string hash = text("SELECT file_hash FROM env_files WHERE id = ?1", target_id_);
  auto generated = generate("changeme");
  ASSERT_TRUE(generated.ok()) << generated.error().display();
  // B is on line 2; the comment and blank lines after it do not count.
  EXPECT_EQ(*generated, (std::vector<GeneratedEntry>{{"A", target_id_, 3}, {"C", target_id_, 4}}));
  // Checks the text form too, because the order of the JSON fields is part of the result and
  // ordered_json keeps it.
  EXPECT_EQ(nlohmann::ordered_json(generated->at(0)).dump(),
            R"({"key_name":"A","env_file_id":")" + target_id_ + R"(","line_number":3})");
  EXPECT_EQ(read_file(root_ / ".env"), before);
  EXPECT_EQ(text("SELECT file_hash FROM env_files WHERE id = ?1", target_id_), hash);

  // Stored encrypted, bound to the target's project, file and key.
  auto row = db_->prepare(
      "SELECT id, is_empty, is_placeholder, is_secret, comment IS NULL FROM env_entries "
      "WHERE env_file_id = ?1 AND key_name = 'C'");
  row->bind(1, target_id_);
  ASSERT_TRUE(row->step().value());
  // Column 0 is the id used for decryption below, so the flags start at 1. The value "changeme" is
  // not empty, but is recognised as a placeholder.
  EXPECT_EQ(row->integer(1).value(), 0);
  EXPECT_EQ(row->integer(2).value(), 1);
  EXPECT_EQ(row->integer(3).value(), 1);
  EXPECT_EQ(row->integer(4).value(), 1);
  // Reading the value back through decryption proves that the row was encrypted under the ids it
  // is stored with.
  auto value = decrypt_stored_entry(*db_, key_, row->text(0).value());
  ASSERT_TRUE(value.ok()) << value.error().display();
  EXPECT_EQ(value->view(), "changeme");

  // Nothing left to generate: the empty list, and still a snapshot each time.
  auto again = generate(std::nullopt);
  // The first call filled A and C, so this one has no keys to add; success with an empty list is
  // the right answer.
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(generate(std::nullopt, "no-such-file").value(), std::vector<GeneratedEntry>{});
  // Three calls, of which only the first stored entries, give three snapshots.
  EXPECT_EQ(snapshots("Generated from example"), 3);
}

TEST_F(ExampleKeysTest, GenerateSetsTheFlagsFromTheValueAsSent) {
  struct Case {
    std::optional<std::string> value;
    int is_empty;
    int is_placeholder;
  };
  // No value and "" must give the same flags. Two spaces are neither empty nor a placeholder, so
  // the value is not trimmed, and the capitals in "CHANGEME" do not stop it from being recognised.
  for (const Case& c : {Case{std::nullopt, 1, 0}, Case{"", 1, 0}, Case{"  ", 0, 0}, Case{"CHANGEME", 0, 1}}) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    // Removes what the previous round generated; otherwise A would already be present and its
    // flags would still be those of the earlier value.
    auto clear = db_->prepare("DELETE FROM env_entries WHERE env_file_id = ?1 AND key_name <> 'B'");
    clear->bind(1, target_id_);
    ASSERT_TRUE(clear->run().ok());
    ASSERT_TRUE(generate(c.value).ok());
    auto row = db_->prepare(
        "SELECT is_empty, is_placeholder FROM env_entries WHERE env_file_id = ?1 AND key_name = 'A'");
    row->bind(1, target_id_);
    ASSERT_TRUE(row->step().value());
    EXPECT_EQ(row->integer(0).value(), c.is_empty);
    EXPECT_EQ(row->integer(1).value(), c.is_placeholder);
  }
}

// One request fails on its value and one on its target, both ahead of the first insert, so
// afterwards the target still has only B and there is no snapshot.
TEST_F(ExampleKeysTest, GenerateRefusesBeforeWritingAnything) {
  auto line_break = generate("one\ntwo");
  ASSERT_FALSE(line_break.ok());
  EXPECT_EQ(line_break.error().display(), "env value must be a single line");
  // The example is valid here, so the error can only come from looking up the target's project.
  GenerateFromExampleRequest unknown{example_id_, "no-such-file", std::nullopt};
  auto missing = generate_from_example(*db_, key_, unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "database error: Query returned no rows");
  EXPECT_EQ(key_names_of_file(*db_, target_id_).value(), (std::set<std::string>{"B"}));
  EXPECT_EQ(snapshots("Generated from example"), 0);
}

// The text already ends in a line feed, so no extra one is added. B is skipped as present, and A
// and C follow in the example's order with the placeholder fill.
TEST_F(ExampleKeysTest, AddMissingKeysAppendsAfterTheTextAsItIs) {
  auto detail = add_missing_keys_from_example(*db_, key_, {example_id_, target_id_, "placeholder"});
  ASSERT_TRUE(detail.ok()) << detail.error().display();
  // CRLF stays where it was; the appended lines end in a bare line feed.
  EXPECT_EQ(read_file(root_ / ".env"), "# first\nB=7\r\n# trailing\n\nA=CHANGE_ME\nC=CHANGE_ME\n");
  // The reason is checked in the returned detail and then counted in the database, which shows
  // that the detail was loaded after the snapshot and that there is just one.
  EXPECT_EQ(detail->snapshots.at(0).reason, "Added missing keys to .env from .env.example");
  EXPECT_EQ(snapshots("Added missing keys to .env from .env.example"), 1);
}

TEST_F(ExampleKeysTest, AddMissingKeysRefusesInOrder) {
  // A second project beside the first supplies an example that exists but belongs elsewhere, which
  // an unknown id could not test.
  write_file(root_.parent_path() / "other/.env.example", "Z=\n");
  auto other = import_project_folder(*db_, key_, (root_.parent_path() / "other").string());
  ASSERT_TRUE(other.ok());
  const std::string foreign = other->env_files.at(0).id;
  struct Case {
    AddMissingKeysFromExampleRequest request;
    std::string error;
  };
  // The first case has both a wrong mode, because of its capital letter, and an unknown example;
  // the mode error must win. The later cases use a valid mode, so each reaches the check it is
  // meant for.
  const std::vector<Case> cases = {
      {{"no-such-file", target_id_, "Placeholder"}, "value mode must be empty or placeholder"},
      {{"no-such-file", target_id_, "empty"}, "not found: env file"},
      {{example_id_, "no-such-file", "empty"}, "not found: env file"},
      {{foreign, target_id_, "empty"}, "example and target env files must belong to the same project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = add_missing_keys_from_example(*db_, key_, c.request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
  }
  // Checked once after all the cases, as a write by any of them would still show in the text.
  EXPECT_EQ(read_file(root_ / ".env"), "# first\nB=7\r\n# trailing\n\n");
}

}  // namespace
}  // namespace keyloft
