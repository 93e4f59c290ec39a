/*
 * Checks the time text against fixed instants and the UUID text against a pattern, since random
 * ids have no expected value to compare with.
 */
#include "shared/ids_and_time.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace keyloft {
namespace {

TEST(Rfc3339, FractionOnlyWhenNotZeroInShortestExactForm) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // The rows reach each fraction width, none, 3, 6 and 9 digits, and a leap day in a century year.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1767323045, 0, "2026-01-02T03:04:05+00:00"},
      {1767323045, 120000000, "2026-01-02T03:04:05.120+00:00"},
      {1767323045, 123456000, "2026-01-02T03:04:05.123456+00:00"},
      {1767323045, 1, "2026-01-02T03:04:05.000000001+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.seconds, c.nanos), c.text);
}

TEST(Uuid, VersionFourLowerCase) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // The set drops duplicates, so a repeated id leaves fewer than 100 entries.
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace keyloft
