#include "modules/variables/service/env_lines.h"

#include <algorithm>
#include <iterator>

#include "modules/projects/scanner.h"
#include "shared/env_parser/env_parser.h"
#include "shared/secret_buffer.h"

namespace keyloft {

Status ensure_valid_env_key(std::string_view key) {
  if (is_valid_env_key(key)) return {};
  return AppError::message("invalid env key: " + std::string(key));
}

Status ensure_single_line_value(std::string_view value) {
  if (value.find_first_of("\r\n") == std::string_view::npos) return {};
  return AppError::message("env value must be a single line");
}

Status ensure_value_reads_back(std::string_view value) {
  KL_TRY(ensure_single_line_value(value));
  if (value.find(" #") == std::string_view::npos) return {};
  return AppError::message(std::string(kValueWouldBeCut));
}

namespace {

// The quote that a value, as written after its "=", opens and does not
// close: its first character once trimmed, when that is '"' or '\'' and no
// second one of it follows.
std::optional<char> unclosed_quote_of(std::string_view written) {
  const std::string_view value = trim_white_space(written);
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::nullopt;
  if (value.find(value.front(), 1) != std::string_view::npos) return std::nullopt;
  return value.front();
}

// The quote that `line` opens and does not close, for a line the parser
// reads as a key and a value (any key: other tools may take one this
// parser refuses). Blank and comment lines open nothing.
std::optional<char> unclosed_quote_of_line(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return unclosed_quote_of(trimmed.substr(equals + 1));
}

bool begins_with_or_ends_with_white_space(std::string_view value) {
  return trim_white_space(value).size() != value.size();
}

AppError value_not_whole_error() {
  return AppError::message(std::string(kValueOpensUnclosedQuote));
}

}  // namespace

bool opens_unclosed_quote(std::string_view line) {
  return unclosed_quote_of_line(line).has_value();
}

Status ensure_value_writable(std::string_view value) {
  KL_TRY(ensure_value_reads_back(value));
  // Quoted for its white space, a value always closes the quote it opens,
  // and the parser strips that one pair only: what is inside begins or ends
  // with white space, not with a quote.
  if (begins_with_or_ends_with_white_space(value)) return {};
  if (unclosed_quote_of(value)) return AppError::message(std::string(kValueLeavesQuoteOpen));
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
    return AppError::message(std::string(kValueLosesItsQuotes));
  }
  return {};
}

Result<std::string> env_line_for_value(std::string_view key, std::string_view value) {
  KL_TRY(ensure_value_writable(value));
  const bool quoted = begins_with_or_ends_with_white_space(value);
  std::string line;
  // Sized once, so no partial copy of the value is left behind by growth.
  line.reserve(key.size() + 1 + value.size() + (quoted ? 2 : 0));
  line.append(key).push_back('=');
  if (quoted) line.push_back('"');
  line.append(value);
  if (quoted) line.push_back('"');
  return line;
}

bool MultiLineValues::holds(std::size_t index) const {
  // The last span that starts at or before the line.
  auto after = std::upper_bound(spans.begin(), spans.end(), index,
                                [](std::size_t line, const Span& span) { return line < span.first; });
  return after != spans.begin() && index <= std::prev(after)->last;
}

MultiLineValues find_multi_line_values(const std::vector<std::string>& lines) {
  MultiLineValues values;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::optional<char> quote = unclosed_quote_of_line(lines[i]);
    if (!quote) {
      ++i;
      continue;
    }
    std::size_t closing = i + 1;
    while (closing < lines.size() && lines[closing].find(*quote) == std::string::npos) ++closing;
    if (closing == lines.size()) {
      // Nothing closes it; the lines after it may still hold values of
      // their own that run on, with the other quote.
      if (!values.open_to_end) values.open_to_end = i;
      ++i;
      continue;
    }
    values.spans.push_back({i, closing});
    i = closing + 1;
  }
  return values;
}

Status ensure_line_may_change(const std::vector<std::string>& lines, const MultiLineValues& values,
                              std::size_t index, OpenLine open_line) {
  if (values.holds(index)) return value_not_whole_error();
  if (open_line == OpenLine::Refused && index < lines.size() && opens_unclosed_quote(lines[index])) {
    return value_not_whole_error();
  }
  return {};
}

Status ensure_written_line_stands_alone(const MultiLineValues& after, std::size_t index, WrittenLine kind) {
  if (after.holds(index)) return value_not_whole_error();
  if (kind == WrittenLine::Placed && after.open_to_end && *after.open_to_end < index) {
    return value_not_whole_error();
  }
  return {};
}

Status ensure_lines_may_follow(const std::vector<std::string>& lines) {
  if (find_multi_line_values(lines).open_to_end) return value_not_whole_error();
  return {};
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  // Sized once: a vector that grows frees its old block, short lines and all,
  // without wiping it.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string text;
  // Sized once, so no partial copy of the values is left behind by growth.
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

std::optional<std::size_t> find_key_line(const std::vector<std::string>& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (line_defines_key(lines[i], key)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_entry_line(const std::vector<std::string>& lines, std::string_view key,
                                           std::int64_t line_number) {
  if (line_number >= 1 && static_cast<std::uint64_t>(line_number) <= lines.size()) {
    const auto index = static_cast<std::size_t>(line_number - 1);
    if (line_defines_key(lines[index], key)) return index;
  }
  return find_key_line(lines, key);
}

std::optional<std::size_t> first_content_line(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = trim_white_space(lines[i]);
    if (!trimmed.empty() && trimmed.front() != '#') return i;
  }
  return std::nullopt;
}

WipeOnExit::~WipeOnExit() {
  if (text_ != nullptr) wipe_whole_string(*text_);
  if (lines_ != nullptr) {
    for (std::string& line : *lines_) wipe_whole_string(line);
    // Erasing or moving a line leaves a short one's bytes in the list's own
    // block, in strings no longer alive and in the objects of live ones.
    lines_->clear();
    wipe_bytes(lines_->data(), lines_->capacity() * sizeof(std::string));
  }
  if (parsed_ != nullptr) parsed_->wipe();
  if (files_ != nullptr) {
    for (ScannedEnvFile& file : *files_) file.parsed.wipe();
  }
}

}  // namespace keyloft
