/*
 * Runs JsonWriter through whole documents and compares the text byte for byte, with the JSON
 * library as a second opinion on escaping. Most string cases go through write_string, which feeds
 * a Plain and a Secret writer alike, because the two differ in how the buffer grows and in how a
 * refusal is worded, but not in the text. The failure tests rely on errors being held back: a bad
 * text does not stop the calls after it, and only the take call reports it.
 */
#include "shared/json/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace keyloft {
namespace {

using Buffer = JsonWriter::Buffer;

// The one text written by a writer of either kind; both must agree.
std::string write_string(std::string_view text) {
  JsonWriter plain;
  plain.string(text);
  Result<std::string> plain_out = plain.take_text();
  JsonWriter secret(Buffer::Secret);
  secret.string(text);
  Result<SecretBuffer> secret_out = secret.take_secret();
  EXPECT_TRUE(plain_out.ok() && secret_out.ok());
  // EXPECT_TRUE does not leave the function, so this keeps a failed result from being
  // dereferenced. The empty return still fails the caller's comparison, since even an empty text
  // is written as two quotes.
  if (!plain_out.ok() || !secret_out.ok()) return std::string();
  EXPECT_EQ(*plain_out, secret_out->view());
  return *plain_out;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  // The control character case gives its length because it starts with a zero byte, which would
  // end a plain literal at once. The slash and 0x7f are there to show that they stay unescaped.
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

TEST(JsonWriter, ALongTextWithEveryEscapeIsWrittenWhole) {
  // Long enough that its room is counted rather than bounded.
  std::string text;
  // Each round adds 7 bytes that take 15 when written: four bytes are escaped, 0x01 to six
  // characters and the others to two. That makes 21000 bytes in and 45002 out with the quotes,
  // well past the 4096 from which escaped_size counts exactly.
  for (int i = 0; i < 3000; ++i) text += std::string("a\"\\\n\x01\xc3\xa9", 7);
  const std::string expected = nlohmann::json(text).dump();
  EXPECT_EQ(write_string(text), expected);
}

TEST(JsonWriter, NestsWithCommasAndNoWhiteSpace) {
  JsonWriter writer(Buffer::Secret);
  writer.begin_object();
  writer.key("a");
  writer.begin_array();
  // The lowest 64-bit value is built by subtraction because 9223372036854775808 does not fit the
  // signed type before the minus is applied.
  writer.integer(-9223372036854775807 - 1);
  writer.null();
  writer.begin_object();
  writer.end_object();
  writer.begin_array();
  writer.end_array();
  writer.end_array();
  writer.key("b");
  writer.string(std::string(600, 'x'));  // grows the buffer more than once
  writer.key("c");
  writer.begin_array();
  writer.boolean(true);
  writer.boolean(false);
  writer.unsigned_integer(18446744073709551615u);
  writer.optional_string(std::nullopt);
  writer.optional_string("t");
  writer.raw_value("1.5");
  writer.end_array();
  writer.end_object();
  Result<SecretBuffer> out = writer.take_secret();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->view(), R"({"a":[-9223372036854775808,null,{},[]],"b":")" + std::string(600, 'x') +
                             R"(","c":[true,false,18446744073709551615,null,"t",1.5]})");
}

TEST(JsonWriter, RefusesTextJsonCannotCarryAndOpenContainers) {
  // In order: a byte that UTF-8 never uses, an overlong form of the slash, an encoded surrogate,
  // and a three-byte sequence cut after two.
  for (std::string_view bad : {std::string_view("\xff"), std::string_view("\xc0\xaf"),
                               std::string_view("\xed\xa0\x80"), std::string_view("\xe2\x82")}) {
    JsonWriter writer(Buffer::Secret);
    writer.begin_array();
    writer.string(bad);
    writer.end_array();
    Result<SecretBuffer> out = writer.take_secret();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(out.error().payload(), "text is not valid UTF-8");
  }
  JsonWriter open(Buffer::Secret);
  open.begin_object();
  ASSERT_FALSE(open.take_secret().ok());
  // The writer is empty again and writes the next document.
  open.null();
  // This works only because the failed take also dropped the mark of the open object; left in
  // place, it would make this document incomplete too.
  Result<SecretBuffer> next = open.take_secret();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->view(), "null");
}

TEST(JsonWriter, APlainWriterNamesTheFirstBadByteInTheLibrarysWords) {
  JsonWriter writer;
  writer.begin_array();
  writer.string("fine");
  writer.string("bad \xff here");
  writer.string("\xc0 later");
  writer.end_array();
  Result<std::string> out = writer.take_text();
  ASSERT_FALSE(out.ok());
  // The index counts within the refused text alone: "bad " fills 0 to 3, so 0xFF is at 4, whatever
  // was written before. The later bad text is not mentioned because refuse_text keeps the first
  // reason.
  EXPECT_EQ(out.error().display(), "JSON error: invalid UTF-8 byte at index 4: 0xFF");
}

}  // namespace
}  // namespace keyloft
