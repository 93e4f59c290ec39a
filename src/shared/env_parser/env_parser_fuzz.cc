// Feeds arbitrary bytes to the env-file parser and checks what every caller
// relies on: it never stops abnormally, every line gives exactly one entry or
// one non-duplicate issue, and the edit commands' line test agrees with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shared/env_parser/env_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const keyloft::ParsedEnvFile parsed = keyloft::parse_env_text(text);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  std::vector<int> per_line(lines.size() + 1, 0);
  for (const keyloft::ParsedEntry& entry : parsed.entries) {
    if (entry.line_number < 1 || entry.line_number > static_cast<std::int64_t>(lines.size())) std::abort();
    if (!keyloft::is_valid_env_key(entry.key_name) || entry.is_empty != entry.value.empty()) std::abort();
    if (!keyloft::line_defines_key(lines[entry.line_number - 1], entry.key_name)) std::abort();
    ++per_line[entry.line_number];
  }
  for (const keyloft::ParseIssue& issue : parsed.issues) {
    if (issue.line_number < 1 || issue.line_number > static_cast<std::int64_t>(lines.size())) std::abort();
    if (issue.issue_type != "duplicate") ++per_line[issue.line_number];
  }
  for (std::size_t line = 1; line <= lines.size(); ++line) {
    if (per_line[line] != 1) std::abort();
  }
  keyloft::is_placeholder_value(text);
  keyloft::environment_name_for_path(text);
  return 0;
}
