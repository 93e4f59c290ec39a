#include "modules/variables/service/env_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/env_parser/env_parser.h"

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
  }
  // A comment or a line without a key opens nothing.
  EXPECT_FALSE(opens_unclosed_quote("# A=\"commented"));
  EXPECT_FALSE(opens_unclosed_quote("  \t"));
}

// Every value either is refused, or its line reads back through the parser
// as exactly that value: checked over every short text of the characters
// that the parser trims, strips or cuts at.
TEST(EnvLines, AWritableValueReadsBackAsItIs) {
  const std::string alphabet = std::string("a \t\"'#") + "\v";
  std::vector<std::string> values = {""};
  for (std::size_t start = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = values.size();
    for (std::size_t i = start; i < end; ++i) {
      for (const char c : alphabet) values.push_back(values[i] + c);
    }
    start = end;
  }
  values.push_back("\xC2\xA0nbsp\xE3\x80\x80");
  for (const std::string& value : values) {
    SCOPED_TRACE("[" + value + "]");
    const Result<std::string> line = env_line_for_value("K", value);
    EXPECT_EQ(line.ok(), ensure_value_writable(value).ok());
    if (!line.ok()) continue;
    const ParsedEnvFile parsed = parse_env_text(line.value() + "\n");
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].value, value);
    EXPECT_FALSE(opens_unclosed_quote(line.value()));
  }
}

TEST(EnvLines, QuotesWhiteSpaceAtTheEndsAndRefusesQuotesTheFileWouldStrip) {
  struct Case {
    std::string value;
    std::string written;  // empty: refused with `refusal`
    std::string_view refusal;
  };
  const std::vector<Case> cases = {
      {"plain", "plain", {}},
      {"", "", {}},
      {" padded ", "\" padded \"", {}},
      {"\tx", "\"\tx\"", {}},
      {"   ", "\"   \"", {}},
      {"    single quotes    !", "\"    single quotes    !\"", {}},
      {" 'x", "\" 'x\"", {}},
      {"\"x\" ", "\"\"x\" \"", {}},
      {"it's \"in\" here", "it's \"in\" here", {}},
      {"\"a\"b", "\"a\"b", {}},
      {"a\"", "a\"", {}},
      {"\"fully quoted\"", "", kValueLosesItsQuotes},
      {"'x'", "", kValueLosesItsQuotes},
      {"''", "", kValueLosesItsQuotes},
      {"\"'x'\"", "", kValueLosesItsQuotes},
      {"\"abc", "", kValueLeavesQuoteOpen},
      {"\"", "", kValueLeavesQuoteOpen},
      {"'a\"", "", kValueLeavesQuoteOpen},
      // The comment rule comes first, then the open quote, then the stripped one.
      {" #x", "", kValueWouldBeCut},
      {"\"a #\"", "", kValueWouldBeCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.value + "]");
    const Status status = ensure_value_writable(c.value);
    if (c.written.empty() && !c.refusal.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), AppError::message(std::string(c.refusal)));
      continue;
    }
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(env_line_for_value("K", c.value).value(), "K=" + c.written);
  }
  EXPECT_EQ(ensure_value_writable("a\nb").error(), AppError::message("env value must be a single line"));
  EXPECT_EQ(kValueLosesItsQuotes,
            "env value must not begin and end with the same quote: the file would read it without them");
}

// "first-last" for each span, then "open N" for the line that nothing closes.
std::string spans_of(const Lines& lines) {
  const MultiLineValues values = find_multi_line_values(lines);
  std::string text;
  for (const MultiLineValues::Span& span : values.spans) {
    text += std::to_string(span.first) + "-" + std::to_string(span.last) + " ";
  }
  if (values.open_to_end) text += "open " + std::to_string(*values.open_to_end);
  return text;
}

TEST(EnvLines, FindsTheLinesOfAValueThatGoesOnPastItsLine) {
  struct Case {
    Lines lines;
    std::string spans;
  };
  const std::vector<Case> cases = {
      {{"A=1", "B=\"x\"", "C='y'"}, ""},
      {{"TEST=\"a=b", "X=y\"", "B=2"}, "0-1 "},
      {{"A=1", "CERT=\"-----BEGIN-----", "abc==", "# inner", "", "-----END-----\"", "B=2"}, "1-5 "},
      // What lies inside a value opens nothing of its own.
      {{"A='x", "B=\"y", "C=z'", "D=w\""}, "0-2 "},
      // The first later line holding the quote closes it, whatever it is.
      {{"A=\"x", "# a \" in a comment", "B=\"y\""}, "0-1 "},
      {{"A=1", "Q=\"", "B=2"}, "open 1"},
      {{"Q= '", "A=\"x", "B=y\"", "C=1"}, "1-2 open 0"},
      // A comment or a line without '=' opens nothing.
      {{"# A=\"x", "B=\"y\"", "not \"a line", "C=\""}, "open 3"},
      {{"export E='abc", "F=d'"}, "0-1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(spans_of(c.lines), c.spans);
  }
  const MultiLineValues values =
      find_multi_line_values({"A=1", "B=\"x", "y", "z\"", "C=2", "D='", "E", "F'"});
  std::string held;
  for (std::size_t i = 0; i < 9; ++i) held += values.holds(i) ? "1" : "0";
  EXPECT_EQ(held, "011101110");
}

TEST(EnvLines, RefusesWritesThatWouldBreakAValueOverSeveralLines) {
  const Lines lines = {"A=1", "TEST=\"a", "X=y\"", "B=2", "Q='", "C=3"};
  const MultiLineValues values = find_multi_line_values(lines);
  const AppError refused = AppError::message(std::string(kValueOpensUnclosedQuote));
  // Changed, removed or moved: the span's lines never; Q's line only when it
  // may be rewritten in place.
  std::string may_change;
  std::string may_rewrite;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    may_change += ensure_line_may_change(lines, values, i, OpenLine::Refused).ok() ? "1" : "0";
    may_rewrite += ensure_line_may_change(lines, values, i, OpenLine::Rewritten).ok() ? "1" : "0";
  }
  EXPECT_EQ(may_change, "100101");
  EXPECT_EQ(may_rewrite, "100111");
  EXPECT_EQ(ensure_line_may_change(lines, values, 2, OpenLine::Refused).error(), refused);

  // Written: in place anywhere outside the span; placed only above Q's line.
  std::string in_place;
  std::string placed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    in_place += ensure_written_line_stands_alone(values, i, WrittenLine::InPlace).ok() ? "1" : "0";
    placed += ensure_written_line_stands_alone(values, i, WrittenLine::Placed).ok() ? "1" : "0";
  }
  EXPECT_EQ(in_place, "100111");
  EXPECT_EQ(placed, "100110");

  EXPECT_TRUE(ensure_lines_may_follow({"A=1", "TEST=\"a", "X=y\""}).ok());
  EXPECT_TRUE(ensure_lines_may_follow({}).ok());
  EXPECT_EQ(ensure_lines_may_follow(lines).error(), refused);
  EXPECT_EQ(ensure_lines_may_follow({"Q=\""}).error(), refused);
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
