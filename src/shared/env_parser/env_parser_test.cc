/*
 * Checks the env parser mostly through tables: each case gives a line or a whole text and the
 * exact values, entries or issues expected from it. Small helpers build UTF-8 text from code
 * points and fill in expected entries, and the printers make a failed comparison readable. Larger
 * generated texts then test duplicate tracking, the reuse of buffers between parses and the rule
 * that a line gives one entry or one issue. The last tests call the trimming, key, placeholder,
 * file-name and line functions directly. Expected entries and issues are views too, so the strings
 * behind them must live until the comparison is done.
 */
#include "shared/env_parser/env_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace keyloft {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the type's own
// namespace; inside the unnamed namespace below it would not be found. Key and value go through
// PrintToString, which quotes them and escapes control characters.
void PrintTo(const ParsedEntry& e, std::ostream* os) {
  *os << "{" << testing::PrintToString(e.key_name) << ", " << testing::PrintToString(e.value) << ", line "
      << e.line_number << (e.is_empty ? ", empty" : "") << (e.is_placeholder ? ", placeholder" : "") << "}";
}

// The issue type is one of the parser's constant words and prints bare, while the message may end
// in a key taken from the input and is therefore escaped.
void PrintTo(const ParseIssue& i, std::ostream* os) {
  *os << "{" << i.issue_type << ", line " << i.line_number << ", " << testing::PrintToString(i.message)
      << "}";
}

namespace {

// Picks the encoded length by range and fills the bytes from the highest bits down. U+3000 takes
// the three-byte branch: 0xE0 | 3, then twice 0x80 | 0, giving E3 80 80. The argument is not
// checked, so callers must pass a valid code point.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00A0 becomes C2 A0: its top bits, 0xA0 >> 6 = 2, go into the lead byte and the low six,
    // 0x20, into the continuation byte.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Among the characters of these tests only U+10085 gets here; it becomes F0 90 82 85.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every White_Space character, and neighbours of them that are not.
const char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
// Most of these sit directly beside a white-space character or range, so a bound that is off by
// one shows: U+1FFF and U+200B enclose U+2000 to U+200A, for example. U+10085 has the same low 16
// bits as U+0085 and would be trimmed if code points were cut to 16 bits.
const char32_t kNotWhiteSpace[] = {0x08,   0x0E,   0x1F,   0x84,   0x86,   0x9F,   0xA1,   0x1681,
                                   0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A, 0x202E, 0x2030,
                                   0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10085};

// The texts must outlive the entry (string literals do).
ParsedEntry entry(std::string_view key, std::string_view value, std::int64_t line) {
  // The placeholder flag is fixed to false, so a test that expects a placeholder has to write its
  // entry out in full.
  return {key, value, line, value.empty(), false};
}

// The value that a single `line` gives, or a note that it gave no entry.
std::string value_of_line(const std::string& line) {
  // The value views storage owned by this local result, so it must be copied into a string before
  // the function returns.
  ParsedEnvFile parsed = parse_env_text(line);
  if (parsed.entries.size() != 1 || !parsed.issues.empty()) return "<no single entry>";
  return std::string(parsed.entries[0].value);
}

TEST(EnvParserValue, TrimsStripsQuotesAndCutsInlineComments) {
  struct Case {
    std::string line;
    std::string value;
  };
  // The order of steps in clean_value decides these results. Trimming comes first, so in "= #hash"
  // the space is gone before " #" is searched for and the text stays. Stripped quotes are not
  // followed by another trim, which keeps the blanks of "  padded  ". In "'a' # note" the first
  // and last characters differ, so the quotes stay and only the comment is cut.
  const Case cases[] = {
      {"KEY=value", "value"},
      {"  export KEY = 'a b' ", "a b"},
      {"KEY=a=b", "a=b"},
      {"KEY=", ""},
      {"KEY=''", ""},
      {"KEY=\"\"", ""},
      {"KEY=\"  padded  \"", "  padded  "},
      // Quote kinds may nest; mismatched and lone quotes stay.
      {"KEY=\"'x'\"", "x"},
      {"KEY='\"x\"'", "x"},
      {"KEY=\"x'", "\"x'"},
      {"KEY=\"", "\""},
      {"KEY='", "'"},
      {"KEY='''", "'"},
      {"KEY=\"a\" \t", "a"},
      // The comment cut runs after quote stripping and needs exactly U+0020 '#'.
      {"KEY='a' # note", "'a'"},
      {"KEY='a #b'", "a"},
      {"KEY=\" #x\"", ""},
      {"KEY=#hash", "#hash"},
      {"KEY= #hash", "#hash"},
      {"KEY=a  #c", "a"},
      {"KEY=a #b #c", "a"},
      {"KEY=a\t#c", "a\t#c"},
      {"KEY=a# b", "a# b"},
      {"KEY=a" + utf8(0xA0) + "#c", "a" + utf8(0xA0) + "#c"},
      {"KEY=a\t" + utf8(0x3000) + " #c", "a"},
      // No escapes and no continuation lines.
      {"KEY=a\\nb\\", "a\\nb\\"},
      {"KEY=${OTHER}", "${OTHER}"},
      // Unicode white space around key and value; other invisible characters stay.
      {utf8(0xA0) + "KEY" + utf8(0x3000) + "=" + utf8(0x2003) + "v" + utf8(0x85), "v"},
      {"KEY=" + utf8(0x200B) + "v", utf8(0x200B) + "v"},
      {"KEY=" + utf8(0xFEFF) + "v", utf8(0xFEFF) + "v"},
      {"export  KEY=1", "1"},
      {"export KEY=export x", "export x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of_line(c.line), c.value) << testing::PrintToString(c.line);
  }
}

TEST(EnvParserValue, EmptyAndPlaceholderFlags) {
  const ParsedEnvFile parsed = parse_env_text("A=\nB=''\nC=changeme\nD=\" ChangeMe \"\nE=real # todo\n");
  const std::vector<ParsedEntry> expected = {
      {"A", "", 1, true, false},           {"B", "", 2, true, false},      {"C", "changeme", 3, false, true},
      {"D", " ChangeMe ", 4, false, true}, {"E", "real", 5, false, false},
  };
  EXPECT_EQ(parsed.entries, expected);
  EXPECT_TRUE(parsed.issues.empty());
}

TEST(EnvParserLines, InvalidLinesGiveAnIssueAndNoEntry) {
  struct Case {
    std::string line;
    std::string message;
  };
  // The prefix is exactly "export" and one space, in lower case; with a tab or capitals it stays
  // in the key and makes it invalid. The comment test runs before the prefix is removed, so
  // "export #A=1" is not a comment but a line with the key "#A". An empty key leaves the message
  // ending in the space after its colon.
  const Case cases[] = {
      {"export", "Line does not contain key=value"},
      {"just some words", "Line does not contain key=value"},
      {"export\tKEY", "Line does not contain key=value"},
      {"EXPORT KEY=1", "Invalid env key: EXPORT KEY"},
      {"export\tKEY=1", "Invalid env key: export\tKEY"},
      {"export #A=1", "Invalid env key: #A"},
      {"1KEY=x", "Invalid env key: 1KEY"},
      {"MY-KEY=x", "Invalid env key: MY-KEY"},
      {"=x", "Invalid env key: "},
      {"  " + utf8(0x3000) + "=x", "Invalid env key: "},
      {"MY KEY=x", "Invalid env key: MY KEY"},
      {"K" + utf8(0xC9) + "Y=x", "Invalid env key: K" + utf8(0xC9) + "Y"},
      // A byte-order mark is not white space, so it stays in the first key.
      {utf8(0xFEFF) + "A=1", "Invalid env key: " + utf8(0xFEFF) + "A"},
  };
  for (const Case& c : cases) {
    const ParsedEnvFile parsed = parse_env_text(c.line);
    EXPECT_TRUE(parsed.entries.empty()) << testing::PrintToString(c.line);
    const std::vector<ParseIssue> expected = {{"invalid", 1, c.message}};
    EXPECT_EQ(parsed.issues, expected) << testing::PrintToString(c.line);
  }
  // exportKEY is a key of its own: without the space nothing is removed.
  EXPECT_EQ(value_of_line("exportKEY=1"), "1");
  // The temporary result lives until the end of the full expression, so the key view is still
  // valid while it is compared.
  EXPECT_EQ(parse_env_text("exportKEY=1").entries[0].key_name, "exportKEY");
}

TEST(EnvParserLines, SplittingAndNumbering) {
  struct Case {
    std::string text;
    std::vector<ParsedEntry> entries;
    std::vector<ParseIssue> issues;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"A=1", {entry("A", "1", 1)}, {}},
      {"A=1\n", {entry("A", "1", 1)}, {}},
      {"A=1\n\n", {entry("A", "1", 1)}, {{"blank", 2, "Blank line"}}},
      {"\n", {}, {{"blank", 1, "Blank line"}}},
      {"A=1\r\nB=2", {entry("A", "1", 1), entry("B", "2", 2)}, {}},
      {"A=1\r\n\r\n", {entry("A", "1", 1)}, {{"blank", 2, "Blank line"}}},
      // A lone carriage return does not end a line.
      {"A=1\rB=2", {entry("A", "1\rB=2", 1)}, {}},
      {"A=1\r", {entry("A", "1", 1)}, {}},
      {"A=1\r\r\nB=2\n", {entry("A", "1", 1), entry("B", "2", 2)}, {}},
      {"\r", {}, {{"blank", 1, "Blank line"}}},
      {"# comment\n\nA=1",
       {entry("A", "1", 3)},
       {{"comment", 1, "Comment line"}, {"blank", 2, "Blank line"}}},
      {"  \t# indented comment\n" + utf8(0x2028) + "\nx\nB=2",
       {entry("B", "2", 4)},
       {{"comment", 1, "Comment line"},
        {"blank", 2, "Blank line"},
        {"invalid", 3, "Line does not contain key=value"}}},
  };
  for (const Case& c : cases) {
    const ParsedEnvFile parsed = parse_env_text(c.text);
    EXPECT_EQ(parsed.entries, c.entries) << testing::PrintToString(c.text);
    EXPECT_EQ(parsed.issues, c.issues) << testing::PrintToString(c.text);
  }
}

TEST(EnvParserDuplicates, EveryRepeatGivesAnIssueAndStillAnEntry) {
  const ParsedEnvFile parsed = parse_env_text("A=1\na=2\nA=3\n#c\nexport a=4\n1A=5\n1A=6\nA=7\n");
  const std::vector<ParsedEntry> entries = {entry("A", "1", 1), entry("a", "2", 2), entry("A", "3", 3),
                                            entry("a", "4", 5), entry("A", "7", 8)};
  const std::vector<ParseIssue> issues = {
      {"duplicate", 3, "Duplicate key: A"},  {"comment", 4, "Comment line"},
      {"duplicate", 5, "Duplicate key: a"},  {"invalid", 6, "Invalid env key: 1A"},
      {"invalid", 7, "Invalid env key: 1A"}, {"duplicate", 8, "Duplicate key: A"},
  };
  EXPECT_EQ(parsed.entries, entries);
  EXPECT_EQ(parsed.issues, issues);
}

TEST(EnvParserDuplicates, ManyKeysAreTrackedExactly) {
  // Enough distinct keys to make the seen-key table grow several times, then
  // every key once more, in reverse, with near-miss keys between them.
  constexpr int kKeys = 3000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "KEY_" + std::to_string(i) + "=v\n";
  for (int i = kKeys - 1; i >= 0; --i) {
    text += "KEY_" + std::to_string(i) + "=again\n";
    text += "KEY_" + std::to_string(i) + "_X=new\n";
  }
  const ParsedEnvFile parsed = parse_env_text(text);
  // There are three lines per number, each with a valid key, so 9000 entries; the "_X" keys are
  // new, which leaves one duplicate issue for each of the 3000 repeated keys.
  ASSERT_EQ(parsed.entries.size(), 3u * kKeys);
  ASSERT_EQ(parsed.issues.size(), static_cast<std::size_t>(kKeys));
  for (int n = 0; n < kKeys; ++n) {
    const int key = kKeys - 1 - n;
    // The expected issue only views its message, so the text needs a named string that outlives
    // the comparison.
    const std::string message = "Duplicate key: KEY_" + std::to_string(key);
    const ParseIssue expected{"duplicate", kKeys + 2 * n + 1, message};
    ASSERT_EQ(parsed.issues[n], expected);
  }
}

TEST(EnvParserDuplicates, APreviousParseLeavesNothingBehind) {
  // The buffers of an ended parse serve the next one on the thread; a key
  // seen by the first must not count as seen by the second, and a parse
  // still held keeps its own text while others come and go.
  std::string first_text;
  for (int i = 0; i < 2000; ++i) {
    first_text += "KEY_" + std::to_string(i) + "=first-" + std::to_string(i) + "\n";
  }
  // The optional lets the test destroy this result at a chosen point, while its copy is still
  // held.
  std::optional<ParsedEnvFile> first = parse_env_text(first_text);
  const ParsedEnvFile held = *first;
  // This offers the entry and issue lists to the thread's next parse. The text is neither wiped
  // nor reused, because the copy still shares the storage.
  first.reset();
  // Both keys also occur in the first text, so a slot left over in the seen-key table could turn
  // up as a false duplicate. Later rounds also reuse the text buffer that the round before gave
  // back.
  for (int round = 0; round < 3; ++round) {
    const ParsedEnvFile again = parse_env_text("KEY_7=second\nKEY_1999=second\n");
    EXPECT_EQ(again.entries,
              (std::vector<ParsedEntry>{entry("KEY_7", "second", 1), entry("KEY_1999", "second", 2)}));
    EXPECT_TRUE(again.issues.empty());
  }
  ASSERT_EQ(held.entries.size(), 2000u);
  EXPECT_EQ(held.entries[1999], entry("KEY_1999", "first-1999", 2000));
  EXPECT_TRUE(held.issues.empty());
}

TEST(EnvParserLines, EveryLineGivesOneEntryOrOneIssue) {
  // Arbitrary bytes, biased towards the characters the rules look at.
  const std::string alphabet =
      "AZaz_09=#'\" \t\r\n\n\nexport " + utf8(0xA0) + utf8(0x3000) + "\xC2\xE2\x80\xFF";
  // The fixed seed gives the same texts on every run, so a failure can be repeated. Picks are made
  // byte by byte, so multi-byte characters are often cut apart, and the repeated line feeds in the
  // alphabet make for many short lines.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];

    const ParsedEnvFile parsed = parse_env_text(text);
    // Lines are counted without the parser: one per line feed, plus one for text after the last.
    // "A=1\nB" has 1 + 1 = 2 lines, and "\n" has 1.
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') ++lines;
    }
    if (!text.empty() && text.back() != '\n') ++lines;

    std::vector<int> per_line(lines + 1, 0);
    for (const ParsedEntry& e : parsed.entries) {
      // A failed ASSERT leaves the test here, before the line number is used as an index below.
      ASSERT_TRUE(e.line_number >= 1 && e.line_number <= lines);
      ASSERT_TRUE(is_valid_env_key(e.key_name));
      ASSERT_EQ(e.is_empty, e.value.empty());
      ++per_line[e.line_number];
    }
    for (const ParseIssue& i : parsed.issues) {
      ASSERT_TRUE(i.line_number >= 1 && i.line_number <= lines);
      if (i.issue_type != "duplicate") ++per_line[i.line_number];
    }
    for (std::int64_t line = 1; line <= lines; ++line) {
      ASSERT_EQ(per_line[line], 1) << "line " << line << " of " << testing::PrintToString(text);
    }
  }
}

TEST(WhiteSpace, ExactlyTheUnicodeWhiteSpaceCharactersAreTrimmed) {
  for (char32_t cp : kWhiteSpace) {
    const std::string ws = utf8(cp);
    EXPECT_EQ(trim_white_space(ws + ws + "x y" + ws), "x y") << std::hex << static_cast<int>(cp);
    EXPECT_EQ(trim_white_space_end(ws + "x" + ws + ws), ws + "x") << std::hex << static_cast<int>(cp);
    // A line feed would split the text into several lines, so it is left out of the single-line
    // check.
    if (cp != '\n') {
      EXPECT_EQ(value_of_line(ws + "K" + ws + "=" + ws + "v" + ws), "v") << std::hex << static_cast<int>(cp);
    }
  }
  for (char32_t cp : kNotWhiteSpace) {
    const std::string other = utf8(cp);
    EXPECT_EQ(trim_white_space(other + "x" + other), other + "x" + other) << std::hex << static_cast<int>(cp);
  }
  // Cut-off and stray bytes are not white space and are never split.
  for (std::string malformed : {"\xC2", "\xE2\x80", "\xE3\x80", "\x80\x80", "\xE2\x80\xE2\x80"}) {
    // E2 80 begins U+2000 but lacks its third byte, so its white-space length is 0 and trimming
    // stops there.
    EXPECT_EQ(trim_white_space(malformed), malformed) << testing::PrintToString(malformed);
  }
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \t" + utf8(0x3000)), "");
}

TEST(IsValidEnvKey, FollowsTheKeyRule) {
  for (const char* key : {"A", "_", "_1", "a_B9", "KEY_NAME_2", "__"})
    EXPECT_TRUE(is_valid_env_key(key)) << key;
  // The key is taken as given, without trimming, so a space before it or a line feed after it is
  // enough to reject it. Bytes of 0x80 and above belong to no key class, whether first or later.
  for (std::string key : {"", "1A", "9", "A-B", "A B", " A", "A.B", "A\n", "\xC3\x89", "A\xC3\x89"}) {
    EXPECT_FALSE(is_valid_env_key(key)) << testing::PrintToString(key);
  }
}

TEST(IsPlaceholderValue, WordsAndFragments) {
  for (const char* word :
       {"tbd", "xxx", "todo", "xxxx", "example", "<value>", "changeme", "<secret>", "change_me", "<example>",
        "replace_me", "placeholder", "example_value", "your_value_here", "<example_value>"}) {
    // The list repeats the function's whole word table, so a word lost from that table fails here.
    EXPECT_TRUE(is_placeholder_value(word)) << word;
  }
  struct Case {
    std::string value;
    bool placeholder;
  };
  // Words must match the whole trimmed value, while the fragments "your-" and "dummy" may stand
  // anywhere in it. So "your_token" is no placeholder: it has no hyphen after "your" and is not a
  // listed word. "examples" has the length of "changeme" and the first letter of "example", yet
  // equals neither.
  const Case cases[] = {
      {"  ChangeMe  ", true},
      {"\tTODO" + utf8(0x3000), true},
      {"<VALUE>", true},
      {"YOUR_VALUE_HERE", true},
      {"   placeholder                 ", true},
      {"CHANGE-ME", false},
      {"my-dummy-key", true},
      {"a long value with DUMMY inside it", true},
      {"YOUR-token", true},
      {"set-your-key", true},
      {"your_token", false},
      {"example.com", false},
      {"examples", false},
      {"todo!", false},
      {"to do", false},
      {"xxxxx", false},
      {"xx", false},
      {"", false},
      {"   ", false},
      {"dumm", false},
      {"your", false},
      {"real-secret-value", false},
      {utf8(0x200B) + "todo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_placeholder_value(c.value), c.placeholder) << testing::PrintToString(c.value);
  }
}

TEST(EnvironmentNameForPath, FromTheFinalComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Prefixes are removed before suffixes, and each removal repeats. ".env.local.local" becomes
  // "local.local" and then "local", which has no dot in front and stays. ".env..local" leaves
  // ".local", which is removed whole. ".env.env.x" leaves "env.x", which no longer begins with
  // ".env.".
  const Case cases[] = {
      {".env", "default"},
      {"config/.env", "default"},
      {"apps/web/.env.staging", "staging"},
      // A backslash is part of a Linux file name, not a separator.
      {".env.a\\b", "a\\b"},
      {".env.local", "local"},
      {".env.example", "example"},
      {".env.production", "production"},
      {".env.production.local", "production"},
      {".env.local.local", "local"},
      {".env.local.production", "local.production"},
      {".env.", ""},
      {".env..local", ""},
      {".env.local.", "local."},
      {".env..env.x", "x"},
      {".env.env.x", "env.x"},
      {".envrc", ".envrc"},
      {"settings.env", "settings.env"},
      {".ENV", ".ENV"},
      {"dir/.env/x", "x"},
      {"", "unknown"},
      {"dir/", "unknown"},
      {"dir\\", "dir\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_name_for_path(c.path), c.name) << c.path;
}

TEST(LineDefinesKey, ReadsTheLineAsTheParserDoes) {
  struct Case {
    std::string line;
    std::string key;
    bool defines;
  };
  // "MY-KEY" counts as defined here although the parser reports it as invalid, because only the
  // shape of the line and the bytes of the key are compared. The "export " prefix is removed
  // before the comparison, so a key that includes it does not match.
  const Case cases[] = {
      {"export  API_KEY =x", "API_KEY", true},
      {"API_KEY=x", "API_KEY", true},
      {"  API_KEY=\r", "API_KEY", true},
      {utf8(0x3000) + "API_KEY" + utf8(0xA0) + "==x", "API_KEY", true},
      {"MY-KEY=1", "MY-KEY", true},
      {"exportAPI_KEY=x", "exportAPI_KEY", true},
      {"#API_KEY=x", "API_KEY", false},
      {"  # API_KEY=x", "API_KEY", false},
      {"API_KEY", "API_KEY", false},
      {"export API_KEY", "API_KEY", false},
      {"api_key=x", "API_KEY", false},
      {"API_KEY_2=x", "API_KEY", false},
      {"X=API_KEY=1", "API_KEY", false},
      {"export API_KEY=x", "export API_KEY", false},
      {"", "API_KEY", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_defines_key(c.line, c.key), c.defines) << testing::PrintToString(c.line) << " " << c.key;
  }
}

}  // namespace
}  // namespace keyloft
