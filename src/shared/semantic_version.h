// Semantic versions (MAJOR.MINOR.PATCH with an optional pre-release and
// build part), read strictly and ordered by semantic-version precedence. The
// program's own version and the versions the update feed offers are read
// with this one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the identifiers after '-'
  std::vector<std::string> build;        // the identifiers after '+'

  // Without a pre-release and a build part, as a released program's own
  // version is written.
  bool is_plain_release() const { return pre_release.empty() && build.empty(); }
  // The text it was read from.
  std::string text() const;
};

// Decimal numbers without leading zeros (each fitting 64 bits); identifiers
// of ASCII letters, digits and '-', none empty, numeric pre-release ones
// without leading zeros. None for any other text, white space included.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` is lower than, equal to or higher than
// `b`; the build part is ignored.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace keyloft
