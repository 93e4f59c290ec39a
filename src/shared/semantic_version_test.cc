#include "shared/semantic_version.h"

#include <gtest/gtest.h>

#include <iterator>

namespace keyloft {
namespace {

// The two readers of versions: the update feed takes any semantic version
// (the running one and the offered one), the program's own package version
// only a plain release.
TEST(SemanticVersionReader, EachCallerTakesWhatItTakesAndNothingElse) {
  const struct {
    const char* text;
    bool semantic;       // read at all: what the update feed accepts
    bool plain_release;  // what the package version accepts
  } cases[] = {
      {"2.0.1", true, true},
      {"10.20.30", true, true},
      {"0.0.0", true, true},
      {"18446744073709551615.0.0", true, true},
      {"2.0.1-beta", true, false},
      {"2.0.1-rc.1", true, false},
      {"1.0.0-0.3.7", true, false},
      {"1.0.0-x-y-z.--", true, false},
      {"2.0.1+build.7", true, false},
      {"1.0.0-alpha+001", true, false},
      {"1.0.0+21AF26D3-117B344092BD", true, false},
      {"", false, false},
      {"2", false, false},
      {"2.0", false, false},
      {"1.0", false, false},
      {"2.0.1.4", false, false},
      {"1.0.0.0", false, false},
      {"02.0.1", false, false},
      {"01.0.0", false, false},
      {"1.00.0", false, false},
      {"2.0.x", false, false},
      {"a.b.c", false, false},
      {"2..1", false, false},
      {"1..0", false, false},
      {"-1.0.0", false, false},
      {"+1.0.0", false, false},
      {"v1.0.0", false, false},
      {" 1.0.0", false, false},
      {"1.0.0 ", false, false},
      {"1.0.0-", false, false},
      {"1.0.0-01", false, false},
      {"1.0.0-a..b", false, false},
      {"1.0.0-al pha", false, false},
      {"1.0.0+", false, false},
      {"1.0.0+a..b", false, false},
      {"1.0.0+a_b", false, false},
      {"18446744073709551616.0.0", false, false},
  };
  for (const auto& c : cases) {
    const std::optional<SemanticVersion> version = parse_semantic_version(c.text);
    EXPECT_EQ(version.has_value(), c.semantic) << c.text;
    EXPECT_EQ(version && version->is_plain_release(), c.plain_release) << c.text;
    // What is read is written back as it came.
    if (version) {
      EXPECT_EQ(version->text(), c.text);
    }
  }
}

TEST(SemanticVersionReader, FollowsPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0",         "18446744073709551615.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semantic_versions(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semantic_versions(*higher, *lower), 0);
  }
  // The build part takes no part in the order.
  EXPECT_EQ(compare_semantic_versions(*parse_semantic_version("1.2.3+a.1"), *parse_semantic_version("1.2.3")),
            0);
}

}  // namespace
}  // namespace keyloft
