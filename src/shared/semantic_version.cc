/*
 * Reads a version by cutting parts off its end: the build part at the first '+', then the
 * pre-release at the first '-', which must leave exactly three numbers. Comparison works on the
 * parsed parts and keeps numeric identifiers as text, relying on the parser having refused leading
 * zeros.
 */
#include "shared/semantic_version.h"

#include <charconv>
#include <utility>

namespace keyloft {

namespace {

bool is_alphanumeric_or_hyphen(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  }
  return true;
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  // The digit check comes first so that signs, spaces and empty parts are refused before
  // conversion. A lone "0" passes, "00" does not.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number past 64 bits, such as 18446744073709551616, is all digits but comes back with a range
  // error here.
  return error == std::errc() && end == text.data() + text.size();
}

// Gives one part more than there are separators, empty ones included: "a..b" becomes "a", "", "b",
// and an empty text one empty part. That is how the callers notice doubled or trailing dots. The
// parts point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

void append_identifiers(std::string& text, char lead, const std::vector<std::string>& identifiers) {
  for (size_t i = 0; i < identifiers.size(); ++i) {
    text += i == 0 ? lead : '.';
    text += identifiers[i];
  }
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  append_identifiers(text, '-', pre_release);
  append_identifiers(text, '+', build);
  return text;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The '+' has to be looked for before the '-', because a build identifier may itself hold
  // hyphens: in "1.0.0+a-b" the hyphen starts no pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!is_alphanumeric_or_hyphen(part)) return std::nullopt;
      version.build.emplace_back(part);
    }
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      // "01" is refused, while "0" and "0a" pass. Build identifiers have no such rule, so "+001"
      // is read and kept as written.
      if (!is_alphanumeric_or_hyphen(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
      !parse_number(core[2], version.patch)) {
    return std::nullopt;
  }
  return version;
}

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Two releases are equal here; otherwise the side without a pre-release is the higher one.
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = is_digits(x);
    const bool y_number = is_digits(y);
    if (x_number && y_number) {
      // Without leading zeros the longer number is the larger, so "2" is below "11" by length
      // alone, and numbers of equal length compare as text. Nothing is converted, so identifiers
      // of any length are ordered without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (x_number != y_number) {
      // A numeric identifier ranks below one with letters or hyphens: "alpha.1" comes before
      // "alpha.beta".
      return x_number ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers were equal, so the longer list wins: "alpha" is below "alpha.1".
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace keyloft
