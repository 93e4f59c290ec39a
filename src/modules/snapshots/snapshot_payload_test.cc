/*
 * Checks the reading of snapshot payloads from both sides. One test writes a payload, then reads
 * back the written text and a hand-made variant, expecting the same values from both. The other
 * feeds in malformed texts and checks the error kind and part of the message.
 */
#include "modules/snapshots/snapshot_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace keyloft {
namespace {

// The stored payload reads back by the record rule, whatever member order or
// form a writer chose.
TEST(SnapshotPayloadReading, ReadsWhatTheWriterWritesAndEveryRecordForm) {
  SnapshotPayload written;
  written.project_name = "shop";
  written.root_path = "/srv/shop";
  written.env_files.push_back({".env", {}});
  // The value has a quote, a backslash, a line feed and a two-byte UTF-8 character, so it survives
  // only if escaping and unescaping agree.
  written.env_files[0].entries.push_back({"QUOTED", SecretBuffer(std::string_view("a\"b\\c\nd\xc3\xa9")), 3});
  written.env_files[0].entries.push_back({"EMPTY", SecretBuffer(), 7});
  written.env_files.push_back({"apps/.env.local", {}});
  auto text = serialize_snapshot_payload(written);
  ASSERT_TRUE(text.ok());

  // The second form mixes both record shapes: the project, first file and first entry are arrays,
  // while the second entry and second file are objects with members out of order, one with an
  // unknown member. The first view points into `text`, which must outlive the loop.
  for (std::string_view form :
       {text->view(), std::string_view(R"( ["shop","/srv/shop",[[".env",[["QUOTED","a\"b\\c\nd\u00e9",3],)"
                                       R"({"line_number":7,"value":"","key_name":"EMPTY","extra":[1]}]],)"
                                       R"({"entries":[],"relative_path":"apps/.env.local"}]] )")}) {
    auto read = parse_snapshot_payload(form);
    ASSERT_TRUE(read.ok()) << read.error().diagnostic() << " for " << form;
    EXPECT_EQ(read->project_name, "shop");
    EXPECT_EQ(read->root_path, "/srv/shop");
    ASSERT_EQ(read->env_files.size(), 2u);
    EXPECT_EQ(read->env_files[0].relative_path, ".env");
    ASSERT_EQ(read->env_files[0].entries.size(), 2u);
    EXPECT_EQ(read->env_files[0].entries[0].key_name, "QUOTED");
    EXPECT_EQ(read->env_files[0].entries[0].value.view(), "a\"b\\c\nd\xc3\xa9");
    EXPECT_EQ(read->env_files[0].entries[0].line_number, 3);
    EXPECT_TRUE(read->env_files[0].entries[1].value.empty());
    EXPECT_EQ(read->env_files[1].relative_path, "apps/.env.local");
    EXPECT_TRUE(read->env_files[1].entries.empty());
  }
}

TEST(SnapshotPayloadReading, RefusesWhatIsNotAPayload) {
  // `message` need only occur somewhere in the error text, so some cases leave out the position.
  // Columns count from 1: in the first case column 62 is the closing quote of the second
  // `root_path`, and in the second case column 9 is the closing bracket.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"project_name":"a","root_path":"b","env_files":[],"root_path":"c"})",
       "duplicate field `root_path` at line 1 column 62"},
      {R"(["a","b"])",
       "invalid length 2, expected struct SnapshotPayload with 3 elements at line 1 column 9"},
      {R"({"project_name":"a","root_path":"b","env_files":[{"relative_path":".env"}]})",
       "missing field `entries` at line 1 column 73"},
      {R"({"project_name":"a","root_path":"b","env_files":{}})", "invalid type: map, expected a sequence"},
      {R"({"project_name":"a","root_path":"b","env_files":[[".env",[["K","v",1.0]]]]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"project_name":"a","root_path":"b","env_files":[7]})",
       "invalid type: integer `7`, expected struct SnapshotFilePayload"},
      {R"({"project_name":"a","root_path":"b","env_files":[]} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto read = parse_snapshot_payload(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().kind(), AppError::Kind::Json) << c.text;
    EXPECT_NE(read.error().payload().find(c.message), std::string::npos)
        << c.text << " gave " << read.error().payload();
  }
}

}  // namespace
}  // namespace keyloft
