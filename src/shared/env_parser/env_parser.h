// Reads the text of an env file into key/value entries and parse issues, and
// answers the small questions asked about env files elsewhere: whether a value
// is a placeholder, which environment a file name stands for, and whether one
// line defines a given key. Everything here is a pure function of its
// arguments: no file access, no state, no failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

// One line of an env file that defines a key. The texts view the storage of
// the ParsedEnvFile that holds the entry (or of any copy of it), so an entry
// is read through its file and not kept beyond it.
struct ParsedEntry {
  std::string_view key_name;
  // After trimming, quote stripping and the inline-comment cut.
  std::string_view value;
  // Counted from 1 over every line of the text.
  std::int64_t line_number;
  bool is_empty;
  bool is_placeholder;

  bool operator==(const ParsedEntry&) const = default;
};

// A line that defines no key, or a key defined again. The texts view
// constants or the storage of the ParsedEnvFile, as for ParsedEntry.
struct ParseIssue {
  // "blank", "comment", "invalid" or "duplicate".
  std::string_view issue_type;
  std::int64_t line_number;
  std::string_view message;

  bool operator==(const ParseIssue&) const = default;
};

// The entries and issues of one text, with one copy of that text which they
// view: a file parsed at once then costs no allocation per line. Copies share
// the storage. The storage is zero-filled when its last holder goes, since it
// carries plain values.
struct ParsedEnvFile {
  ParsedEnvFile() = default;
  ParsedEnvFile(const ParsedEnvFile&);
  ParsedEnvFile(ParsedEnvFile&&) noexcept;
  ParsedEnvFile& operator=(const ParsedEnvFile&);
  ParsedEnvFile& operator=(ParsedEnvFile&&) noexcept;
  // Hands the lists' buffers to the next parse on this thread.
  ~ParsedEnvFile();

  // In line order; a repeated key gives an entry on every line that defines it.
  std::vector<ParsedEntry> entries;
  // In line order.
  std::vector<ParseIssue> issues;

  // Zero-fills the storage now (every copy's values read as zero bytes after).
  void wipe();

  struct Storage;
  std::shared_ptr<Storage> storage;
};

// Lines end at line feeds (a carriage return right before one goes with it; a
// lone carriage return stays in its line). Text after the last line feed is a
// line only when it is not empty. Never fails; the empty text gives nothing.
ParsedEnvFile parse_env_text(std::string_view text);

// True for the known stand-in words ("changeme", "todo", "<secret>", ...) after
// trimming and ASCII lower-casing, and for values containing "your-" or
// "dummy". The empty value is not a placeholder.
bool is_placeholder_value(std::string_view value);

// The environment a file stands for, from the final component of `path`
// (after the last '/'; a backslash is an ordinary character of a file name,
// so ".env.a\b" stands for "a\b"): ".env" is "default"; a name beginning with
// ".env." loses every leading ".env." and then every trailing ".local"
// (".env.production.local" is "production", ".env." is ""); any other name is
// itself; a path without a final component ("", "dir/") is "unknown".
std::string environment_name_for_path(std::string_view path);

// Whether `line`, read as the parser reads it, defines `key` (byte-for-byte
// comparison of the trimmed part before the first '='; the key's form is not
// checked). Blank and comment lines define nothing.
bool line_defines_key(std::string_view line, std::string_view key);

// The key rule of env files: [A-Za-z_][A-Za-z0-9_]*.
bool is_valid_env_key(std::string_view key);

// Removes Unicode white space (the White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from both ends of UTF-8 text. A byte-order mark is
// not white space. The result views `text`.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace keyloft
