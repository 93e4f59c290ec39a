/*
 * Checks SecretJsonWriter by its finished text and by its refusals. Single strings go through
 * write_string, one writer for each, and are also parsed back by the JSON library, so a wrong
 * expectation in the table would show up too. The nesting test makes one long run of calls, and
 * the last test covers both ways in which finish() fails.
 */
#include "shared/json/secret_json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace keyloft {
namespace {

std::string write_string(std::string_view text) {
  SecretJsonWriter writer;
  writer.string(text);
  Result<SecretBuffer> out = writer.finish();
  EXPECT_TRUE(out.ok());
  // The text is copied out because the view points into a buffer that ends with this function.
  return out.ok() ? std::string(out->view()) : std::string();
}

TEST(SecretJsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    const std::string written = write_string(c.text);
    EXPECT_EQ(written, c.json);
    // The general reader agrees on what the text means.
    EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), c.text);
  }
}

TEST(SecretJsonWriter, NestsWithCommasAndNoWhiteSpace) {
  SecretJsonWriter writer;
  writer.begin_object();
  writer.key("a");
  writer.begin_array();
  writer.integer(-9223372036854775807 - 1);
  writer.null();
  // An empty container still counts as a value of the array around it, so a comma precedes it and
  // the next one.
  writer.begin_object();
  writer.end_object();
  writer.begin_array();
  writer.end_array();
  writer.end_array();
  writer.key("b");
  writer.string(std::string(600, 'x'));  // grows the buffer more than once
  writer.end_object();
  Result<SecretBuffer> out = writer.finish();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->view(), R"({"a":[-9223372036854775808,null,{},[]],"b":")" + std::string(600, 'x') + "\"}");
}

TEST(SecretJsonWriter, RefusesTextJsonCannotCarryAndOpenContainers) {
  for (std::string_view bad : {std::string_view("\xff"), std::string_view("\xc0\xaf"),
                               std::string_view("\xed\xa0\x80"), std::string_view("\xe2\x82")}) {
    SecretJsonWriter writer;
    writer.begin_array();
    writer.string(bad);
    // Closing the array leaves the bad text as the only reason to fail. An open container gives
    // the same error kind, so the check below could not tell them apart.
    writer.end_array();
    Result<SecretBuffer> out = writer.finish();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), AppError::Kind::Json);
  }
  SecretJsonWriter open;
  open.begin_object();
  EXPECT_FALSE(open.finish().ok());
}

}  // namespace
}  // namespace keyloft
