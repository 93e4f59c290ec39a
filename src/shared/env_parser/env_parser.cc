#include "shared/env_parser/env_parser.h"

#include <array>
#include <cstring>
#include <functional>

namespace keyloft {
namespace {

constexpr std::string_view kExportPrefix = "export ";
constexpr std::string_view kEnvPrefix = ".env.";
constexpr std::string_view kLocalSuffix = ".local";

// Length in bytes of the white-space character that `text` starts with, or 0.
// Only complete, valid encodings count, so stray bytes of malformed text are
// never taken for white space.
std::size_t leading_white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) ? 1 : 0;
  if (text.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (text.size() < 3) return 0;
  const auto b2 = static_cast<unsigned char>(text[2]);
  switch (b0) {
    case 0xE1: return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default: return 0;
  }
}

// Length in bytes of the white-space character that `text` ends with, or 0.
// The lead bytes of these encodings never occur as continuation bytes, so in
// UTF-8 text a matching tail is always a whole character.
std::size_t trailing_white_space_length(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (static_cast<unsigned char>(text[n - 1]) < 0x80) return leading_white_space_length(text.substr(n - 1));
  if (n >= 2 && leading_white_space_length(text.substr(n - 2)) == 2) return 2;
  if (n >= 3 && leading_white_space_length(text.substr(n - 3)) == 3) return 3;
  return 0;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The key and the raw value of a line that has the key=value shape.
struct KeyValueSplit {
  std::string_view key;  // trimmed, not validated
  std::string_view raw_value;
};

// What one line holds, by the first rule that applies.
enum class LineKind { kBlank, kComment, kNoEquals, kKeyValue };

// The shared first steps of the parser and of line_defines_key: trim, blank
// and comment lines, one leading "export ", the first '='.
LineKind classify_line(std::string_view line, KeyValueSplit& split) {
  line = trim_white_space(line);
  if (line.empty()) return LineKind::kBlank;
  if (line.front() == '#') return LineKind::kComment;
  // The trimmed line never ends in a space, so a match always leaves
  // something behind.
  if (line.starts_with(kExportPrefix)) line.remove_prefix(kExportPrefix.size());
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return LineKind::kNoEquals;
  split.key = trim_white_space(line.substr(0, equals));
  split.raw_value = line.substr(equals + 1);
  return LineKind::kKeyValue;
}

// Trim, strip matching outer quotes (repeatedly, mixing kinds), then cut at
// the first " #". Escapes are deliberately not interpreted.
std::string_view clean_value(std::string_view value) {
  value = trim_white_space(value);
  while (value.size() >= 2 && value.front() == value.back() &&
         (value.front() == '\'' || value.front() == '"')) {
    value = value.substr(1, value.size() - 2);
  }
  const std::size_t comment = value.find(" #");
  if (comment != std::string_view::npos) value = trim_white_space_end(value.substr(0, comment));
  return value;
}

// The keys seen so far in one text, as views into that text. Open addressing
// keeps it to one allocation per growth rather than one per key; keys are
// never empty, so the empty view marks a free slot.
class SeenKeys {
 public:
  // Records `key`; false when it was recorded before.
  bool insert(std::string_view key) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::string_view* slot = find_slot(slots_, key);
    if (!slot->empty()) return false;
    *slot = key;
    ++count_;
    return true;
  }

 private:
  static std::string_view* find_slot(std::vector<std::string_view>& slots, std::string_view key) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(key)&mask;
    while (!slots[i].empty() && slots[i] != key) i = (i + 1) & mask;
    return &slots[i];
  }

  void grow() {
    std::vector<std::string_view> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (std::string_view key : slots_) {
      if (!key.empty()) *find_slot(bigger, key) = key;
    }
    slots_.swap(bigger);
  }

  std::vector<std::string_view> slots_;
  std::size_t count_ = 0;
};

std::string prefixed(std::string_view prefix, std::string_view rest) {
  std::string text;
  text.reserve(prefix.size() + rest.size());
  text.append(prefix);
  text.append(rest);
  return text;
}

// Case-insensitive (ASCII) search for a lower-case ASCII needle.
bool contains_lowered(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && ascii_lower(haystack[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space_length(text)) text.remove_prefix(n);
  return trim_white_space_end(text);
}

std::string_view trim_white_space_end(std::string_view text) {
  while (std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

bool is_valid_env_key(std::string_view key) {
  if (key.empty() || !(is_ascii_letter(key[0]) || key[0] == '_')) return false;
  for (char c : key.substr(1)) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

ParsedEnvFile parse_env_text(std::string_view text) {
  ParsedEnvFile parsed;
  SeenKeys seen;
  std::int64_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    std::string_view line = text.substr(start, end - start);
    if (found && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    ++line_number;

    KeyValueSplit split;
    switch (classify_line(line, split)) {
      case LineKind::kBlank: parsed.issues.push_back({"blank", line_number, "Blank line"}); continue;
      case LineKind::kComment: parsed.issues.push_back({"comment", line_number, "Comment line"}); continue;
      case LineKind::kNoEquals:
        parsed.issues.push_back({"invalid", line_number, "Line does not contain key=value"});
        continue;
      case LineKind::kKeyValue: break;
    }
    if (!is_valid_env_key(split.key)) {
      parsed.issues.push_back({"invalid", line_number, prefixed("Invalid env key: ", split.key)});
      continue;
    }
    if (!seen.insert(split.key)) {
      parsed.issues.push_back({"duplicate", line_number, prefixed("Duplicate key: ", split.key)});
    }
    const std::string_view value = clean_value(split.raw_value);
    parsed.entries.push_back({std::string(split.key), std::string(value), line_number, value.empty(),
                              is_placeholder_value(value)});
  }
  return parsed;
}

bool is_placeholder_value(std::string_view value) {
  static constexpr std::array<std::string_view, 15> kPlaceholderWords = {
      "tbd",
      "xxx",
      "todo",
      "xxxx",
      "example",
      "<value>",
      "changeme",
      "<secret>",
      "change_me",
      "<example>",
      "replace_me",
      "placeholder",
      "example_value",
      "your_value_here",
      "<example_value>",
  };
  value = trim_white_space(value);
  if (value.empty()) return false;

  // Every word fits this buffer, so longer values skip the word list without
  // copying anything.
  std::array<char, 16> lowered;
  if (value.size() <= lowered.size()) {
    for (std::size_t i = 0; i < value.size(); ++i) lowered[i] = ascii_lower(value[i]);
    const std::string_view lowered_view(lowered.data(), value.size());
    for (std::string_view word : kPlaceholderWords) {
      if (lowered_view == word) return true;
    }
  }
  return contains_lowered(value, "your-") || contains_lowered(value, "dummy");
}

std::string environment_name_for_path(std::string_view path) {
  // Relative paths use '/' on Linux; a backslash is an ordinary character of
  // a file name here, so `.env.a\b` is the mode `a\b`.
  const std::size_t separator = path.find_last_of('/');
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (name.empty()) return "unknown";
  if (name == ".env") return "default";
  if (!name.starts_with(kEnvPrefix)) return std::string(name);

  std::string_view mode = name;
  while (mode.starts_with(kEnvPrefix)) mode.remove_prefix(kEnvPrefix.size());
  while (mode.ends_with(kLocalSuffix)) mode.remove_suffix(kLocalSuffix.size());
  return std::string(mode);
}

bool line_defines_key(std::string_view line, std::string_view key) {
  KeyValueSplit split;
  return classify_line(line, split) == LineKind::kKeyValue && split.key == key;
}

}  // namespace keyloft
