/*
 * Tests the bundle format from both ends. The plain tests check the envelope and payload as exact
 * text, including the reader's error messages and positions, without a database or encryption. The
 * fixture tests scan a small project folder into an in-memory database, export it to a real file
 * and open that file again with the passphrase. Payloads are compared through their serialized
 * text, so one string covers names, order and values. The last test checks that failed exports
 * leave the target file and the table row counts as they were.
 */
#include "modules/bundles/bundle_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/snapshots/snapshots.h"
#include "shared/base64.h"
#include "support/memory_database.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

SnapshotEntryPayload entry(std::string key, std::string_view value, std::int64_t line) {
  return SnapshotEntryPayload{std::move(key), SecretBuffer(value), line};
}

// Gives payloads a form that can be compared, as the records define no equality here. The copy
// leaves the secret buffer, which is acceptable for made-up test values. A failure is recorded
// before the empty string is returned, so it cannot pass unnoticed.
std::string payload_text(const BundlePayload& payload) {
  Result<SecretBuffer> text = serialize_bundle_payload(payload);
  EXPECT_TRUE(text.ok()) << text.error().diagnostic();
  return text.ok() ? std::string(text->view()) : std::string();
}

TEST(BundleFile, EnvelopeIsWrittenOneMemberALineInRecordOrder) {
  // The ciphertext holds a quote, which Base64 never does, to show that the writer escapes its
  // texts instead of relying on their alphabet.
  const BundleEnvelope envelope{"keyloft.encrypted_bundle",
                                1,
                                "AES-256-GCM",
                                "Argon2id",
                                "c2FsdA==",
                                "bm9uY2U=",
                                "Y2lwaGVy\"x",
                                "dGFn"};
  EXPECT_EQ(write_bundle_envelope(envelope),
            "{\n"
            "  \"format\": \"keyloft.encrypted_bundle\",\n"
            "  \"bundle_version\": 1,\n"
            "  \"algorithm\": \"AES-256-GCM\",\n"
            "  \"kdf\": \"Argon2id\",\n"
            "  \"kdf_salt\": \"c2FsdA==\",\n"
            "  \"nonce\": \"bm9uY2U=\",\n"
            "  \"ciphertext\": \"Y2lwaGVy\\\"x\",\n"
            "  \"tag\": \"dGFn\"\n"
            "}");

  Result<BundleEnvelope> back = parse_bundle_envelope(write_bundle_envelope(envelope));
  ASSERT_TRUE(back.ok()) << back.error().diagnostic();
  // Writing the parsed envelope again must give the same text, which compares all eight members at
  // once.
  EXPECT_EQ(write_bundle_envelope(*back), write_bundle_envelope(envelope));
}

TEST(BundleFile, EnvelopeReaderIsStrict) {
  // This text is 111 bytes long, so with its braces the object ends at column 113. That gives the
  // positions below: a NUL byte right after it is at column 114, and an x after one space is at
  // 115.
  const std::string members = R"("format":"f","bundle_version":1,"algorithm":"a","kdf":"k","kdf_salt":"s",)"
                              R"("nonce":"n","ciphertext":"c","tag":"t")";
  struct Case {
    std::string text;
    std::string expected;  // "" when it reads
  };
  // An unknown member is skipped, but a repeated or missing one is an error. The array form is
  // accepted when it has all eight values in record order. A wrong scalar is reported at its last
  // byte: in the "1" case the value takes columns 32 to 34, so the message says 34. A missing
  // field is reported at the closing brace. A UTF-8 byte order mark is not skipped and fails at
  // column 1.
  const std::vector<Case> cases = {
      {"{" + members + "}", ""},
      {"{" + members + ",\"extra\":[1]}\n\t ", ""},
      {R"(["f",1,"a","k","s","n","c","t"])", ""},
      {R"(["f",1,"a","k","s","n","c"])",
       "invalid length 7, expected struct BundleEnvelope with 8 elements at line 1 column 27"},
      {"{" + members + "} x", "trailing characters at line 1 column 115"},
      {"{" + members + "}" + std::string(1, '\0') + "{}", "trailing characters at line 1 column 114"},
      {"\xEF\xBB\xBF{" + members + "}", "expected value at line 1 column 1"},
      {R"({"format":"f","bundle_version":"1"})", "invalid type: string, expected i64 at line 1 column 34"},
      {R"({"format":"f","bundle_version":1.0})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 34"},
      {R"({"format":"f","format":"g"})", "duplicate field `format` at line 1 column 22"},
      {R"({"format":"f","bundle_version":1,"algorithm":"a","kdf":"k","kdf_salt":"s","nonce":"n","ciphertext":"c"})",
       "missing field `tag` at line 1 column 103"},
      {R"({"format":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
      {"\"text\"", "invalid type: string, expected struct BundleEnvelope at line 1 column 6"},
  };
  for (const Case& c : cases) {
    Result<BundleEnvelope> read = parse_bundle_envelope(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error().diagnostic();
      if (read.ok()) {
        // The tag is the last of the eight values, so finding "t" in it shows that the array form
        // stayed in step to the end.
        EXPECT_EQ(read->tag, "t");
      }
    } else {
      // Must stop the test, because the lines after it read the error, which a successful result
      // does not have.
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().kind(), AppError::Kind::Json) << c.text;
      EXPECT_EQ(read.error().payload(), c.expected) << c.text;
    }
  }
}

TEST(BundleFile, PayloadIsCompactJsonThatReadsBack) {
  BundlePayload payload;
  payload.projects.push_back({"shop", "/w/shop", {}, {}});
  payload.projects[0].env_files.push_back({".env", "default", {}});
  // The value mixes a quote, a real tab, a backslash and a two-byte UTF-8 letter. In the JSON the
  // first three are escaped and the letter is written as it is.
  payload.projects[0].env_files[0].entries.push_back(entry("QUOTE", "say \"hi\"\t\\ caf\xc3\xa9", 1));
  // Line numbers are plain signed integers in this format: -3 is written and read back without a
  // range check. An empty value stays an empty string and is not left out.
  payload.projects[0].env_files[0].entries.push_back(entry("EMPTY", "", -3));
  payload.projects[0].env_files.push_back({"sub/.env.example", "example", {}});
  payload.projects[0].snapshots.push_back({"Value updated", "2024-01-02T03:04:05.5+00:00"});
  // An export writes a single project, but the format is a list. This second one also shows that
  // empty lists are written as [] and not omitted.
  payload.projects.push_back({"bare", "/w/bare", {}, {}});

  const std::string expected =
      R"({"projects":[{"name":"shop","root_path":"/w/shop","env_files":[)"
      R"({"relative_path":".env","environment_name":"default","entries":[)"
      R"({"key_name":"QUOTE","value":"say \"hi\"\t\\ café","line_number":1},)"
      R"({"key_name":"EMPTY","value":"","line_number":-3}]},)"
      R"({"relative_path":"sub/.env.example","environment_name":"example","entries":[]}],)"
      R"("snapshots":[{"reason":"Value updated","created_at":"2024-01-02T03:04:05.5+00:00"}]},)"
      R"({"name":"bare","root_path":"/w/bare","env_files":[],"snapshots":[]}]})";
  EXPECT_EQ(payload_text(payload), expected);

  Result<BundlePayload> back = parse_bundle_payload(expected);
  ASSERT_TRUE(back.ok()) << back.error().diagnostic();
  EXPECT_EQ(payload_text(*back), expected);
  // The array form of every record reads the same.
  Result<BundlePayload> arrays = parse_bundle_payload(
      R"([[["shop","/w/shop",[[".env","default",[["QUOTE","say \"hi\"\t\\ café",1],["EMPTY","",-3]]],)"
      R"(["sub/.env.example","example",[]]],[["Value updated","2024-01-02T03:04:05.5+00:00"]]],)"
      R"(["bare","/w/bare",[],[]]]])");
  ASSERT_TRUE(arrays.ok()) << arrays.error().diagnostic();
  // The arrays carry no member names, so equal text proves that values are assigned by position in
  // record order.
  EXPECT_EQ(payload_text(*arrays), expected);
}

TEST(BundleFile, PayloadReaderNamesTheRecordItExpected) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The message names the innermost record that was being read, with its element count. An array
  // that is too short is reported at its closing bracket: the inner one of [[".env","d"]] closes
  // at column 66. The count is worded for one or several, "1 element" against "3 elements". The
  // entries are checked as strictly as the records around them, so 1.0 is no line number.
  const std::vector<Case> cases = {
      {R"({"projects":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"projects":[7]})",
       "invalid type: integer `7`, expected struct BundleProjectPayload at line 1 column 14"},
      {R"({"projects":[{"name":"n","root_path":"r","env_files":[[".env","d"]],"snapshots":[]}]})",
       "invalid length 2, expected struct BundleEnvFilePayload with 3 elements at line 1 column 66"},
      {R"({"projects":[{"name":"n","root_path":"r","env_files":[],"snapshots":[{"reason":"x"}]}]})",
       "missing field `created_at` at line 1 column 83"},
      {R"({"projects":[{"name":"n","root_path":"r","env_files":[[".env","d",[["K","v",1.0]]]],"snapshots":[]}]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 79"},
      {R"({"projects":[{"name":"n","root_path":"r","env_files":[[".env","d",[false]]],"snapshots":[]}]})",
       "invalid type: boolean `false`, expected struct SnapshotEntryPayload at line 1 column 72"},
      {R"({"projects":[]} [])", "trailing characters at line 1 column 17"},
      {R"([])", "invalid length 0, expected struct BundlePayload with 1 element at line 1 column 2"},
  };
  for (const Case& c : cases) {
    Result<BundlePayload> read = parse_bundle_payload(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().kind(), AppError::Kind::Json) << c.text;
    EXPECT_EQ(read.error().payload(), c.expected) << c.text;
  }
}

// A stored project made the way an import makes one, with a fixed workspace key.
class BundleExportTest : public ::testing::Test {
 protected:
  // The order matters: the rows must be stored before snapshots can be taken of them, and the
  // environment names are overwritten last, so that nothing later puts the right ones back.
  void SetUp() override {
    db_ = open_memory_workspace_database();
    ASSERT_NE(db_, nullptr);
    root_ = (dir_ / "shop").string();
    // B stands before A so that ordering by line number can be told from ordering by name. The
    // values bring a space, a non-ASCII letter, quotes and an empty text through scan, storage and
    // export.
    write_file(dir_ / "shop" / ".env", "B=two words\nA=caf\xc3\xa9 \"q\"\nEMPTY=\n");
    // Lies in a subfolder and has two suffixes. The expected name is "production", so the trailing
    // "local" must not count.
    write_file(dir_ / "shop" / "sub" / ".env.production.local", "URL=https://x/?a=1&b=2\n");
    // A file without keys must still appear in the bundle, with an empty entry list.
    write_file(dir_ / "shop" / ".env.example", "");
    Result<std::vector<ScannedEnvFile>> files = scan_project_folder(root_);
    ASSERT_TRUE(files.ok()) << files.error().diagnostic();
    ASSERT_TRUE(persist_scan(*db_, key_, root_, "p1", *files).ok());
    // The two reasons differ so that the newest-first order of the bundle can be seen: "Value
    // updated", taken second, is expected first.
    ASSERT_TRUE(create_version_snapshot(*db_, key_, "p1", std::nullopt, kReasonInitialImport).ok());
    ASSERT_TRUE(create_version_snapshot(*db_, key_, "p1", std::nullopt, kReasonValueUpdated).ok());
    // The bundle names environments from the path, whatever the column says.
    ASSERT_TRUE(db_->execute("UPDATE env_files SET environment_name = 'stale'").ok());
  }

  ExportBundleRequest request(std::string path, std::string_view passphrase = "bundle pw") {
    return ExportBundleRequest{"p1", std::move(path), SecretBuffer(passphrase)};
  }

  // Joins one count per table into a text, so that the state before and after can be compared in
  // one step.
  std::string database_counts() {
    std::string counts;
    for (const char* table : {"projects", "env_files", "env_entries", "version_snapshots", "parse_issues"}) {
      Result<Statement> count = db_->prepare(std::string("SELECT COUNT(*) FROM ") + table);
      // The step is part of the test's work, not just a check: it moves to the single result row
      // that integer(0) reads next.
      EXPECT_TRUE(count.ok() && *count->step());
      counts += std::to_string(*count->integer(0)) + " ";
    }
    return counts;
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<Connection> db_;
  // The same key has to serve persisting, snapshots and export, since the export decrypts what
  // persist_scan encrypted. It is initialized with the object, before SetUp uses it.
  SecretBuffer key_ = SecretBuffer(std::string(32, '\x42'));
};

TEST_F(BundleExportTest, WritesThePrettyEnvelopeOfTheWholeProject) {
  const std::string path = (dir_ / "out.bundle").string();
  // Longer than the bundle that replaces it. Writing over it in place would leave a tail of x,
  // which the check of the file's ending would catch.
  write_file(path, std::string(100000, 'x'));  // replaced entirely
  ASSERT_TRUE(export_bundle(*db_, key_, request(path)).ok());

  const std::string text = read_file(path);
  ASSERT_TRUE(
      text.starts_with("{\n  \"format\": \"keyloft.encrypted_bundle\",\n  \"bundle_version\": 1,\n"
                       "  \"algorithm\": \"AES-256-GCM\",\n  \"kdf\": \"Argon2id\",\n  \"kdf_salt\": \""))
      << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  Result<BundleEnvelope> envelope = parse_bundle_envelope(text);
  ASSERT_TRUE(envelope.ok()) << envelope.error().diagnostic();
  EXPECT_EQ(write_bundle_envelope(*envelope), text);
  // The salt is 16 bytes once decoded. The next two sizes are those of the Base64 text: a 12-byte
  // nonce gives 12 / 3 * 4 = 16 characters, and a 16-byte tag fills six groups of four, 24
  // characters with padding.
  EXPECT_EQ(decode_base64(envelope->kdf_salt)->size(), 16u);
  EXPECT_EQ(envelope->nonce.size(), 16u);
  EXPECT_EQ(envelope->tag.size(), 24u);

  // Opening takes the passphrase alone; the workspace key plays no part, which is what lets a
  // bundle move to another workspace.
  Result<BundlePayload> payload = open_bundle_payload(*envelope, SecretBuffer("bundle pw"));
  ASSERT_TRUE(payload.ok()) << payload.error().diagnostic();
  ASSERT_EQ(payload->projects.size(), 1u);
  ASSERT_EQ(payload->projects[0].snapshots.size(), 2u);
  // The times come from the clock, so the expected text takes them from the database. The list is
  // newest first, which makes stored[0] the "Value updated" snapshot.
  const std::vector<SnapshotSummary> stored = *list_project_snapshots(*db_, "p1");
  const std::string snapshots = R"("snapshots":[{"reason":"Value updated","created_at":")" +
                                stored[0].created_at + R"("},{"reason":"Initial import","created_at":")" +
                                stored[1].created_at + R"("}])";
  // No name is "stale", so each comes from its path. Files are in path order although .env.example
  // was written last, and B stays before A.
  EXPECT_EQ(payload_text(*payload),
            R"({"projects":[{"name":"shop","root_path":")" + root_ +
                R"(","env_files":[)"
                R"({"relative_path":".env","environment_name":"default","entries":[)"
                R"({"key_name":"B","value":"two words","line_number":1},)"
                R"({"key_name":"A","value":"café \"q\"","line_number":2},)"
                R"({"key_name":"EMPTY","value":"","line_number":3}]},)"
                R"({"relative_path":".env.example","environment_name":"example","entries":[]},)"
                R"({"relative_path":"sub/.env.production.local","environment_name":"production","entries":[)"
                R"({"key_name":"URL","value":"https://x/?a=1&b=2","line_number":1}]}],)" +
                snapshots + "}]}");
}

TEST_F(BundleExportTest, TwoExportsOfOneProjectShareNothingSealed) {
  const std::string first_path = (dir_ / "a.bundle").string();
  const std::string second_path = (dir_ / "b.bundle").string();
  ASSERT_TRUE(export_bundle(*db_, key_, request(first_path)).ok());
  ASSERT_TRUE(export_bundle(*db_, key_, request(second_path)).ok());
  const BundleEnvelope first = *parse_bundle_envelope(read_file(first_path));
  const BundleEnvelope second = *parse_bundle_envelope(read_file(second_path));
  EXPECT_NE(first.kdf_salt, second.kdf_salt);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  EXPECT_NE(first.tag, second.tag);
  // GCM ciphertext is as long as its plaintext. Equal sizes show that both exports held the same
  // amount of data, so the differences above come from the new salt and nonce.
  EXPECT_EQ(first.ciphertext.size(), second.ciphertext.size());
}

TEST_F(BundleExportTest, FailuresChangeNothingAndLeaveThePathAsItWas) {
  const std::string before = database_counts();
  const std::string path = (dir_ / "kept.bundle").string();
  write_file(path, "previous");

  struct Case {
    ExportBundleRequest request;
    AppError expected;
  };
  std::vector<Case> cases;
  cases.push_back({request(path, ""), AppError::message("bundle passphrase is required")});
  // The last three bytes are U+3000, the ideographic space, so trimming has to know Unicode white
  // space and not only ASCII.
  cases.push_back({request(path, " \t\n\xe3\x80\x80"), AppError::message("bundle passphrase is required")});
  // Has a usable passphrase, so the export gets past that check and fails on the unknown project
  // instead.
  cases.push_back({ExportBundleRequest{"nope", path, SecretBuffer("pw")}, no_rows_error()});
  // The system would write "kept.bundle" for "kept.bundle\0.evil".
  cases.push_back(
      {request(path + std::string("\0.evil", 6)), AppError::io("Invalid argument (os error 22)")});
  for (const Case& c : cases) {
    Status status = export_bundle(*db_, key_, c.request);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.expected) << status.error().diagnostic();
    // The cases share one path, so a failed export that touched the file would show up here.
    EXPECT_EQ(read_file(path), "previous");
  }

  const std::filesystem::path missing = dir_ / "no" / "such" / "x.bundle";
  Status status = export_bundle(*db_, key_, request(missing.string()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::io("No such file or directory (os error 2)"));
  // An export creates no folders. The two directory entries counted next are the shop folder and
  // kept.bundle.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  // Only the written file: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
  EXPECT_EQ(database_counts(), before);
}

}  // namespace
}  // namespace keyloft
