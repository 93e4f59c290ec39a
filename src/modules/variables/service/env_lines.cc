#include "modules/variables/service/env_lines.h"

#include <algorithm>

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

bool value_opens_unclosed_quote(std::string_view written) {
  const std::string_view value = trim_white_space(written);
  if (value.empty() || (value.front() != '"' && value.front() != '\'')) return false;
  return value.find(value.front(), 1) == std::string_view::npos;
}

}  // namespace

bool opens_unclosed_quote(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  return value_opens_unclosed_quote(line.substr(equals + 1));
}

Status ensure_value_closes_its_quote(std::string_view value) {
  if (!value_opens_unclosed_quote(value)) return {};
  return AppError::message(std::string(kValueLeavesQuoteOpen));
}

Status ensure_quote_closed_on_line(std::string_view line) {
  if (!opens_unclosed_quote(line)) return {};
  return AppError::message(std::string(kValueOpensUnclosedQuote));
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
  if (text_ != nullptr) wipe_string(*text_);
  if (lines_ != nullptr) {
    for (std::string& line : *lines_) wipe_string(line);
  }
  if (parsed_ != nullptr) parsed_->wipe();
  if (files_ != nullptr) {
    for (ScannedEnvFile& file : *files_) file.parsed.wipe();
  }
}

}  // namespace keyloft
