/*
 * Pins the exact list of findings for small scans built from text, and the rule for example file
 * names. Each case sends its texts through the env parser, analyses the result and flattens every
 * finding to one line, so a change in type, severity, path, key, wording, count or order shows up
 * as a text difference. The paths are labels that the cases make up.
 */
#include "modules/projects/health.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace keyloft {
namespace {

// A scan of (relative path, file text) pairs, in the order given.
std::vector<ScannedEnvFile> scan_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Keeps the given order rather than sorting, which lets a test hand over files out of path
  // order.
  std::vector<ScannedEnvFile> scan;
  for (const auto& [path, text] : files) {
    ScannedEnvFile file;
    file.relative_path = path;
    file.environment_name = environment_name_for_path(path);
    file.parsed = parse_env_text(text);
    scan.push_back(std::move(file));
  }
  return scan;
}

// One finding per line: "type severity path key | message".
std::vector<std::string> describe(const std::vector<PendingFinding>& findings) {
  std::vector<std::string> lines;
  for (const PendingFinding& f : findings) {
    // An absent path or key prints as "-", as in "duplicate error .env - | Duplicate key: K",
    // where only the message names the key.
    lines.push_back(f.finding_type + " " + f.severity + " " + f.relative_path.value_or("-") + " " +
                    f.key_name.value_or("-") + " | " + f.message);
  }
  return lines;
}

TEST(AnalyzeHealth, FindingsByTypeInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
  };
  // Whole lists are compared, so a finding too many fails a case as surely as one too few. In the
  // look-alike case .env.example.local holds the one example key and therefore gives no line. In
  // the last case KEY is empty in .env.local and a placeholder in a/.env; both still count as
  // present, so neither file is missing it and only OTHER is extra.
  const Case cases[] = {
      {"empty scan", {}, {}},
      {"no example file: files are not compared",
       {{".env", "A=1\n"}, {"b/.env", "B=\n"}},
       {"empty warning b/.env B | B is empty in b/.env"}},
      {"example without entries gives no missing or extra",
       {{".env", "A=1\n"}, {".env.example", "# only a comment\n\n"}},
       {}},
      {"missing before extra, example files never compared",
       {{".env", "B=1\nC=2\n"}, {".env.example", "A=\nB=\n"}},
       {"empty warning .env.example A | A is empty in .env.example",
        "empty warning .env.example B | B is empty in .env.example",
        "missing warning .env A | A is missing from .env",
        "extra info .env C | C exists in .env but not in .env.example"}},
      {"union of every example file, wherever it lies",
       {{"a/.env", "X=1\n"}, {"a/.env.example", "X=1\n"}, {"b/.env.example", "Y=1\n"}},
       {"missing warning a/.env Y | Y is missing from a/.env"}},
      {"a file without entries misses every example key, in key order",
       {{".env.example", "Z=1\nB=1\nA=1\n"}, {".env.local", "# nothing\n"}},
       {"missing warning .env.local A | A is missing from .env.local",
        "missing warning .env.local B | B is missing from .env.local",
        "missing warning .env.local Z | Z is missing from .env.local"}},
      {"duplicates: one finding from the parse issue, one extra at most; example duplicates count once",
       {{".env", "K=1\nK=2\n"}, {".env.example", "A=1\nA=1\n"}},
       {"duplicate error .env - | Duplicate key: K", "duplicate error .env.example - | Duplicate key: A",
        "missing warning .env A | A is missing from .env",
        "extra info .env K | K exists in .env but not in .env.example"}},
      {"keys compare as bytes; look-alike example names are ordinary files",
       {{".env.Example", "api_key=1\n"},
        {".env.example", "API_KEY=1\n"},
        {".env.example.local", "API_KEY=1\n"}},
       {"missing warning .env.Example API_KEY | API_KEY is missing from .env.Example",
        "extra info .env.Example api_key | api_key exists in .env.Example but not in .env.example"}},
      {"placeholders and empties file by file, comparison in path order",
       {{".env.example", "KEY=changeme\n"}, {".env.local", "KEY=\nOTHER=\n"}, {"a/.env", "KEY=changeme\n"}},
       {"placeholder warning .env.example KEY | KEY looks like a placeholder in .env.example",
        "empty warning .env.local KEY | KEY is empty in .env.local",
        "empty warning .env.local OTHER | OTHER is empty in .env.local",
        "placeholder warning a/.env KEY | KEY looks like a placeholder in a/.env",
        "extra info .env.local OTHER | OTHER exists in .env.local but not in .env.example"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(analyze_health(scan_of(c.files))), c.expected) << c.name;
  }
}

TEST(AnalyzeHealth, ComparisonFollowsPathOrderNotInputOrder) {
  // Paths given out of order (the scanner sorts, but the comparison must not rely on it).
  const std::vector<std::string> findings =
      describe(analyze_health(scan_of({{"b/.env", ""}, {".env.example", "A=1\n"}, {"a/.env", ""}})));
  // The two files without entries still take part, each lacking A, and a/.env comes first although
  // it was given last.
  const std::vector<std::string> expected = {"missing warning a/.env A | A is missing from a/.env",
                                             "missing warning b/.env A | A is missing from b/.env"};
  EXPECT_EQ(findings, expected);
}

TEST(ExampleFilePath, WholePathEndsWithTheExampleName) {
  // Only the end of the text counts, so x.env.example passes with no slash before the suffix.
  for (const char* path : {".env.example", "config/.env.example", "x.env.example"}) {
    EXPECT_TRUE(is_example_file_path(path)) << path;
  }
  // A longer tail, another letter case, a missing first dot (11 characters against the suffix's
  // 12) and an empty path must all fail.
  for (const char* path : {".env.example.local", ".env.Example", ".env.examples", "env.example", ""}) {
    EXPECT_FALSE(is_example_file_path(path)) << path;
  }
}

}  // namespace
}  // namespace keyloft
