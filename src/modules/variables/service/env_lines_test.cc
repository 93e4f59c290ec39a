#include "modules/variables/service/env_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keyloft {
namespace {

using Lines = std::vector<std::string>;

TEST(EnvLines, SplitsAtLineFeedsAndJoinsWithBareOnes) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"A=1\r\nB=2\r\n", {"A=1", "B=2"}},
      {"a\rb\r\r\nc", {"a\rb\r", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_lines(c.text), c.lines);
  }
  EXPECT_EQ(join_lines({"A=1", "", "B=2"}), "A=1\n\nB=2");
  EXPECT_EQ(join_lines({}), "");
}

TEST(EnvLines, TellsAValueThatOpensAQuoteItsLineDoesNotClose) {
  struct Case {
    std::string line;
    bool unclosed;
  };
  const std::vector<Case> cases = {
      {"TEST=\"line one", true},
      {"Q=\"", true},
      {"Q='", true},
      {"S = \t \"spaced", true},
      {"export E='abc", true},
      {"M='it\"s", true},
      {"N=\"it's", true},
      {"D=\"a\"", false},
      {"D=\"\"", false},
      {"U=  'a' # note", false},
      {"X=\"a\\\"", false},
      {"P=abc\"", false},
      {"E=", false},
      {"NO_EQUALS \"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(opens_unclosed_quote(c.line), c.unclosed);
    EXPECT_EQ(ensure_quote_closed_on_line(c.line).ok(), !c.unclosed);
  }
  EXPECT_EQ(ensure_quote_closed_on_line("Q='").error().display(), kValueOpensUnclosedQuote);
  // A value to be written is held to the same rule, so no write makes such a line.
  for (const Case& c : cases) {
    const std::size_t equals = c.line.find('=');
    if (equals == std::string::npos) continue;
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ensure_value_closes_its_quote(c.line.substr(equals + 1)).ok(), !c.unclosed);
  }
  EXPECT_EQ(ensure_value_closes_its_quote("\"abc").error().display(), kValueLeavesQuoteOpen);
}

TEST(EnvLines, FindsLinesByTheKeyTheyDefine) {
  const Lines lines = {"# A=commented", "", "export B=2", "A =1", "A=again", "C"};
  EXPECT_EQ(find_key_line(lines, "A"), 3u);
  EXPECT_EQ(find_key_line(lines, "B"), 2u);
  EXPECT_EQ(find_key_line(lines, "C"), std::nullopt);
  EXPECT_EQ(first_content_line(lines), 2u);
  EXPECT_EQ(first_content_line({"  # x", " \t"}), std::nullopt);

  // The stored line wins only while it still defines the key.
  EXPECT_EQ(find_entry_line(lines, "A", 5), 4u);
  EXPECT_EQ(find_entry_line(lines, "A", 1), 3u);
  EXPECT_EQ(find_entry_line(lines, "A", 0), 3u);
  EXPECT_EQ(find_entry_line(lines, "A", 99), 3u);
  EXPECT_EQ(find_entry_line(lines, "Z", 4), std::nullopt);
}

TEST(EnvLines, RefusesKeysAndValuesThatWouldNotReadBack) {
  EXPECT_TRUE(ensure_valid_env_key("_API_KEY2").ok());
  for (const std::string key : {"A B", "#X", "", "1A", "A-B", "A=B"}) {
    EXPECT_EQ(ensure_valid_env_key(key).error(), AppError::message("invalid env key: " + key)) << key;
  }
  EXPECT_TRUE(ensure_single_line_value("  spaced # and \"quoted\" ").ok());
  EXPECT_EQ(ensure_single_line_value("a\nb").error(), AppError::message("env value must be a single line"));
  EXPECT_EQ(ensure_single_line_value("a\rb").error(), AppError::message("env value must be a single line"));

  for (const std::string value : {"", "#a", "a#b", "a# b", "a\t#b", "trailing ", " leading"}) {
    EXPECT_TRUE(ensure_value_reads_back(value).ok()) << value;
  }
  for (const std::string value : {"a #b", "a  #b", " #", "a #"}) {
    EXPECT_EQ(ensure_value_reads_back(value).error(), AppError::message(std::string(kValueWouldBeCut)))
        << value;
  }
  // A line break is the first refusal.
  EXPECT_EQ(ensure_value_reads_back("a #b\n").error(), AppError::message("env value must be a single line"));
  EXPECT_EQ(kValueWouldBeCut, "env value must not contain \" #\": the file would read the rest as a comment");
}

}  // namespace
}  // namespace keyloft
