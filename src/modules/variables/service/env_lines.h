// The text model of env files that are about to be written: how a file's
// text is cut into lines and put back together, and how a line is found by
// the key it defines. Every writer goes through these, so a file comes back
// the same way whichever edit rewrote it: lines joined by bare line feeds,
// with one line feed at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

struct ParsedEnvFile;
struct ScannedEnvFile;

// Refusals of text that would not read back as written (a line is the key,
// "=", and the value, unquoted): Message "invalid env key: {key}" unless
// is_valid_env_key holds, and "env value must be a single line" for a value
// holding a carriage return or a line feed.
Status ensure_valid_env_key(std::string_view key);
Status ensure_single_line_value(std::string_view value);

// The parser takes a space followed by '#' for the start of a comment,
// quoted or not, so a value holding one would come back cut there.
inline constexpr std::string_view kValueWouldBeCut =
    "env value must not contain \" #\": the file would read the rest as a comment";

// Every refusal of a value that is about to be written: ensure_single_line_value,
// then Message kValueWouldBeCut for a value holding " #".
Status ensure_value_reads_back(std::string_view value);

inline constexpr std::string_view kValueOpensUnclosedQuote =
    "env value opens a quote that its line does not close: edit it in the file itself";

// Whether the value of `line`, as written after its first '=' and the white
// space after that, starts with '"' or '\'' and holds no second one of the
// same quote. The parser reads such a value from its own line alone, while
// other tools read on into the lines after it, so rewriting, removing or
// moving that line by itself would leave the rest of the value behind as
// lines of their own.
bool opens_unclosed_quote(std::string_view line);

// Message kValueOpensUnclosedQuote for such a line.
Status ensure_quote_closed_on_line(std::string_view line);

inline constexpr std::string_view kValueLeavesQuoteOpen =
    "env value must not open a quote that it does not close: other tools would read the lines after it as "
    "part of "
    "the value";

// Message kValueLeavesQuoteOpen for a value that, written after a key's '=',
// would make such a line, which this program could then no longer rewrite.
Status ensure_value_closes_its_quote(std::string_view value);

// Cuts `text` at each line feed; a carriage return right before a line feed
// goes with it, one anywhere else stays in its line. Text after the last line
// feed is a line only when it is not empty: "a\nb" and "a\nb\n" both give
// a, b; "\n" gives one empty line; "" gives none.
std::vector<std::string> split_lines(std::string_view text);

// The lines joined by single line feeds, with nothing after the last (the
// writer appends the final line feed).
std::string join_lines(const std::vector<std::string>& lines);

// The index of the first line that defines `key` (line_defines_key), or none.
std::optional<std::size_t> find_key_line(const std::vector<std::string>& lines, std::string_view key);

// The line of a stored entry: the one at its stored `line_number` (counted
// from 1) when that line still defines `key`, else the first line that does,
// else none. Going by the key keeps an edit off comments and other keys'
// lines when a stored number no longer describes the file.
std::optional<std::size_t> find_entry_line(const std::vector<std::string>& lines, std::string_view key,
                                           std::int64_t line_number);

// The index of the first line that is neither blank nor a comment once
// trimmed of white space, or none.
std::optional<std::size_t> first_content_line(const std::vector<std::string>& lines);

// Zero-fills the watched text, lines or parsed files when it goes out of
// scope: the text of an env file carries plain values (it is read from disk
// or made from decrypted values) and must not outlive its use in freed
// memory.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(&text) {}
  explicit WipeOnExit(std::vector<std::string>& lines) : lines_(&lines) {}
  explicit WipeOnExit(ParsedEnvFile& parsed) : parsed_(&parsed) {}
  explicit WipeOnExit(std::vector<ScannedEnvFile>& files) : files_(&files) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit();

 private:
  std::string* text_ = nullptr;
  std::vector<std::string>* lines_ = nullptr;
  ParsedEnvFile* parsed_ = nullptr;
  std::vector<ScannedEnvFile>* files_ = nullptr;
};

}  // namespace keyloft
