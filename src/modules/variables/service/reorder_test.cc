#include "modules/variables/service/reorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/variables/service/env_lines.h"

namespace keyloft {
namespace {

using Ids = std::vector<std::string>;

const std::vector<ReorderRow> kRows = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};

// The file's text after the request, or the text unchanged when nothing moves.
std::string reordered(const std::string& text, const Ids& requested,
                      const std::vector<ReorderRow>& rows = kRows) {
  std::vector<std::string> lines = split_lines(text);
  std::optional<ReorderPlan> plan = plan_reorder(rows, requested);
  if (!plan || !apply_reorder_plan(lines, *plan)) return text;
  return join_lines(lines) + "\n";
}

TEST(Reorder, MovesOnlyTheMostDisplacedEntry) {
  const std::string file = "# header\nA=1\nB=2\nC=3\nD=4\n";
  struct Case {
    Ids requested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"b", "c", "d", "a"}, "# header\nB=2\nC=3\nD=4\nA=1\n"},
      {{"d", "a", "b", "c"}, "# header\nD=4\nA=1\nB=2\nC=3\n"},
      {{"b", "a", "c", "d"}, "# header\nB=2\nA=1\nC=3\nD=4\n"},
      {{"b", "a", "d", "c"}, "# header\nA=1\nB=2\nD=4\nC=3\n"},
      // A full reversal moves A, the later of the two displaced by 3, below B.
      {{"d", "c", "b", "a"}, "# header\nB=2\nA=1\nC=3\nD=4\n"},
      // Nothing moves: the stored order, the wrong count, no items, foreign ids.
      {{"a", "b", "c", "d"}, file},
      {{"b", "a", "c"}, file},
      {{"b", "a", "c", "d", "e"}, file},
      {{}, file},
      {{"w", "x", "y", "z"}, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.requested));
    EXPECT_EQ(reordered(file, c.requested), c.expected);
  }
}

TEST(Reorder, PlansByDisplacementAndNamesThePredecessor) {
  EXPECT_EQ(plan_reorder(kRows, {"b", "c", "d", "a"}), (ReorderPlan{"A", "D"}));
  EXPECT_EQ(plan_reorder(kRows, {"d", "a", "b", "c"}), (ReorderPlan{"D", std::nullopt}));
  // A predecessor that is no stored entry is named by the empty text.
  EXPECT_EQ(plan_reorder(kRows, {"b", "c", "x", "a"}), (ReorderPlan{"A", ""}));
  EXPECT_EQ(plan_reorder({{"a", "A"}}, {"a"}), std::nullopt);
}

TEST(Reorder, KeepsEveryOtherLineInItsPlace) {
  // Comments, blank and invalid lines stay; "export " stays with its line;
  // the first definition of a repeated key is the one moved or followed.
  EXPECT_EQ(
      reordered("# top\n\nA=1\n# about B\nexport B=2\nnot a line\nC=3\nD=4\nB=again\n", {"b", "a", "c", "d"}),
      "# top\n\n# about B\nexport B=2\nA=1\nnot a line\nC=3\nD=4\nB=again\n");
  // First place goes below leading comments and blank lines.
  EXPECT_EQ(reordered("# c\n\nA=1\nB=2\nC=3\nD=4\n", {"b", "a", "c", "d"}), "# c\n\nB=2\nA=1\nC=3\nD=4\n");
  EXPECT_EQ(reordered("# c\n\nA=1\nB=2\nC=3\nD=4\n", {"c", "a", "b", "d"}), "# c\n\nC=3\nA=1\nB=2\nD=4\n");
  // A predecessor without a line sends the moved line to the end.
  EXPECT_EQ(reordered("C=3\nA=1\nB=2\n", {"b", "c", "d", "a"}), "C=3\nB=2\nA=1\n");
  // A moved key without a line moves nothing.
  EXPECT_EQ(reordered("B=2\nC=3\nD=4\n", {"b", "c", "d", "a"}), "B=2\nC=3\nD=4\n");
  // Line endings come back as bare line feeds.
  EXPECT_EQ(reordered("A=1\r\nB=2\r\nC=3\r\nD=4", {"b", "c", "d", "a"}), "B=2\nC=3\nD=4\nA=1\n");
}

TEST(Reorder, NeverPartsTheLinesOfAValueThatGoesOnPastItsLine) {
  const std::string file = "A=1\nTEST=\"a\nX=y\nZ=w\"\nB=2\n";
  const std::vector<ReorderRow> rows = {{"a", "A"}, {"t", "TEST"}, {"x", "X"}, {"z", "Z"}, {"b", "B"}};
  struct Case {
    Ids requested;
    std::string expected;  // empty: refused
  };
  const std::vector<Case> cases = {
      // Around the value: above it, below its closing line.
      {{"b", "a", "t", "x", "z"}, "B=2\nA=1\nTEST=\"a\nX=y\nZ=w\"\n"},
      {{"t", "x", "z", "a", "b"}, "TEST=\"a\nX=y\nZ=w\"\nA=1\nB=2\n"},
      // Into it: below its first or an inner line.
      {{"t", "a", "x", "z", "b"}, ""},
      {{"t", "x", "a", "z", "b"}, ""},
      // One of its lines moved.
      {{"a", "x", "t", "z", "b"}, ""},
      {{"a", "t", "x", "b", "z"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.requested));
    std::vector<std::string> lines = split_lines(file);
    const std::optional<ReorderPlan> plan = plan_reorder(rows, c.requested);
    ASSERT_TRUE(plan.has_value());
    const Result<bool> moved = reorder_lines_keeping_values_whole(lines, *plan);
    if (c.expected.empty()) {
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error(), AppError::message(std::string(kValueOpensUnclosedQuote)));
      continue;
    }
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(moved.value());
    EXPECT_EQ(join_lines(lines) + "\n", c.expected);
  }

  // Nothing may follow a line whose quote no later line closes.
  std::vector<std::string> lines = split_lines("A=1\nQ='\nB=2\n");
  const std::vector<ReorderRow> open_rows = {{"a", "A"}, {"q", "Q"}, {"b", "B"}};
  EXPECT_FALSE(reorder_lines_keeping_values_whole(lines, *plan_reorder(open_rows, {"q", "b", "a"})).ok());
  lines = split_lines("A=1\nQ='\nB=2\n");
  ASSERT_TRUE(reorder_lines_keeping_values_whole(lines, *plan_reorder(open_rows, {"b", "a", "q"})).ok());
  EXPECT_EQ(join_lines(lines), "B=2\nA=1\nQ='");
}

}  // namespace
}  // namespace keyloft
