/*
 * Holds write_reply_json to the JSON library's own strict dump, which serves as the reference for
 * both outcomes. A value the library can write must come out as the same text, and one it refuses
 * must fail with the same message, less the library's tag.
 */
#include "shared/json/reply_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace keyloft {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string library_dump(const ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::strict);
}

TEST(ReplyWriter, WritesWhatTheLibraryWrites) {
  std::string every_byte_below_space;
  for (int c = 0; c < 0x20; ++c) every_byte_below_space += static_cast<char>(c);
  // The integer limits need the signed and the unsigned branch of write_value, while the
  // fractions, 1e300 and the binary value take its default branch.
  const ordered_json cases[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      1e300,
      "",
      "plain",
      every_byte_below_space,
      "quote \" backslash \\ slash / delete \x7f",
      "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x94\x91",
      ordered_json::array(),
      ordered_json::object(),
      ordered_json::binary({1, 2, 3}),
      ordered_json{{"z", 1}, {"a", {1, "two", nullptr, {{"\n", ordered_json::array()}}}}, {"", 2.25}},
  };
  for (const ordered_json& value : cases) {
    const std::string expected = library_dump(value);
    Result<std::string> written = write_reply_json(value);
    ASSERT_TRUE(written.ok()) << expected;
    EXPECT_EQ(*written, expected);
  }
}

TEST(ReplyWriter, TextThatIsNotUtf8IsRefusedInTheLibrarysWords) {
  // Each value holds a single bad text, so both sides must report the same one. In the overlong
  // case it is a member name, which is checked like any other string.
  const ordered_json cases[] = {
      "bad \xFF byte",
      ordered_json{{"key", {"fine", "cut \xE2\x82"}}},
      ordered_json{{"overlong \xC0\xAF", 1}},
      "surrogate \xED\xA0\x80",
      "beyond the last code point \xF4\x90\x80\x80",
  };
  for (const ordered_json& value : cases) {
    Result<std::string> written = write_reply_json(value);
    ASSERT_FALSE(written.ok());
    try {
      library_dump(value);
      ADD_FAILURE() << "the library wrote it";
    } catch (const nlohmann::json::exception& error) {
      const std::string what = error.what();
      // Skips past the "] " that closes the tag, so the comparison starts at the reason itself.
      EXPECT_EQ(written.error().payload(), "JSON error: " + what.substr(what.find("] ") + 2));
    }
  }
}

}  // namespace
}  // namespace keyloft
