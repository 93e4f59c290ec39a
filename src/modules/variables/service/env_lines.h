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

// Whether `line`, read as the parser reads it (not blank, no comment, with a
// '='), has a value that, as written after its first '=' and the white
// space after that, starts with '"' or '\'' and holds no second one of the
// same quote. The parser reads such a value from its own line alone, while
// other tools read on into the lines after it, so rewriting, removing or
// moving that line by itself would leave the rest of the value behind as
// lines of their own.
bool opens_unclosed_quote(std::string_view line);

inline constexpr std::string_view kValueLeavesQuoteOpen =
    "env value must not open a quote that it does not close: other tools would read the lines after it as "
    "part of "
    "the value";

inline constexpr std::string_view kValueLosesItsQuotes =
    "env value must not begin and end with the same quote: the file would read it without them";

// The one rule for a value about to be written after its key's "=", so that
// the parser reads the line back as exactly that value. Refusals, the first
// that applies: ensure_value_reads_back; Message kValueLeavesQuoteOpen when
// the value as written (env_line_for_value) starts with '"' or '\'' and holds
// no second one of it (a line other tools would read on past, and that this
// program could then no longer rewrite); Message kValueLosesItsQuotes for a
// value of two or more bytes that begins and ends with the same quote (the
// parser strips them).
Status ensure_value_writable(std::string_view value);

// The line "{key}={value}" once ensure_value_writable passed, the value
// between double quotes when it begins or ends with white space (the parser
// trims a value but keeps the white space inside the quotes it strips).
Result<std::string> env_line_for_value(std::string_view key, std::string_view value);

// The lines of a file that carry one value between them, as other tools read
// it: a line that opens a quote it does not close (opens_unclosed_quote) runs
// on to the first later line that holds the same quote character, whatever
// the lines between hold; the next value can start after that line only.
struct MultiLineValues {
  struct Span {
    std::size_t first = 0;
    std::size_t last = 0;
  };
  // In line order, none overlapping.
  std::vector<Span> spans;
  // The first line whose quote no later line holds: to other tools every
  // line after it belongs to its value.
  std::optional<std::size_t> open_to_end;

  // Whether the line `index` is one of a span's lines.
  bool holds(std::size_t index) const;
};

MultiLineValues find_multi_line_values(const std::vector<std::string>& lines);

// The refusals below are all Message kValueOpensUnclosedQuote: each keeps
// every value that goes on past its line whole.

// Whether a line that opens a quote no later line closes may still be
// rewritten in place (its value then no longer runs on).
enum class OpenLine { Refused, Rewritten };

// For the line `index` of `lines`, before a write changes, removes or moves
// it: refused when it is one of a span's lines, and, with OpenLine::Refused,
// whenever it opens a quote that it does not close.
Status ensure_line_may_change(const std::vector<std::string>& lines, const MultiLineValues& values,
                              std::size_t index, OpenLine open_line);

// Whether a written line took the place of the line that was there, or was
// put at a place of its own (appended, moved).
enum class WrittenLine { InPlace, Placed };

// For the line `index` that a write put there, in the text as it will be
// written: refused when it is one of a span's lines (it would close a quote
// opened above it, or stand among a value's lines) and, when it was Placed,
// when it follows a line that opens a quote that no later line closes.
Status ensure_written_line_stands_alone(const MultiLineValues& after, std::size_t index, WrittenLine kind);

// For lines about to be appended: refused when a line of `lines` opens a
// quote that no later line closes, as the new lines would become part of
// its value.
Status ensure_lines_may_follow(const std::vector<std::string>& lines);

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
// memory. Texts and lines are zero-filled to their capacity; the lines are
// emptied, and their list's whole block zero-filled, with the room left by
// erased lines.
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
