/*
 * Runs one table of byte strings through both the strict check and the lossy conversion, so that
 * the two are held to the same idea of a well-formed character.
 */
#include "shared/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace keyloft {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedText) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // One replacement character. The count expected follows the ill-formed prefixes: E0 80 80 fails
  // at its second byte, so each byte is replaced alone, three in all, while F0 9F 98 is a good
  // start cut short and gives one.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain ASCII text, longer than a word", true, "plain ASCII text, longer than a word"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF"
       "bom",
       true,
       "\xEF\xBB\xBF"
       "bom"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC0\x80", false, r + r},                      // overlong NUL
      {"\xE0\x80\x80", false, r + r + r},              // overlong
      {"\xED\xA0\x80", false, r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},      // above U+10FFFF
      {"\xF5", false, r},
      {"a\xF0\x9F\x98", false, "a" + r},  // cut short: one replacement
      {"\xE2\x82x", false, r + "x"},
      {"\x80z", false, r + "z"},
      {std::string("\xFF\xFE"
                   "A\0",
                   4),
       false, r + r + std::string("A\0", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace keyloft
