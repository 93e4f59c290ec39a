// Health analysis of one scan: empty and placeholder values, keys defined
// twice in a file, and keys a file lacks or adds compared with the project's
// example files. A pure function of the scan; it reads no file and touches no
// database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/scanner.h"

namespace keyloft {

// One health finding before storage.
struct PendingFinding {
  // The env file the finding is about, exactly as the scan gives it; every
  // finding of analyze_health has one.
  std::optional<std::string> relative_path;
  // Absent for "duplicate" findings.
  std::optional<std::string> key_name;
  // "error", "warning" or "info".
  std::string severity;
  // "empty", "placeholder", "duplicate", "missing" or "extra".
  std::string finding_type;
  std::string message;

  bool operator==(const PendingFinding&) const = default;
};

// Whether the file at `relative_path` is an example file: the whole path ends
// with ".env.example" (exact bytes), so "config/.env.example" is one and
// ".env.example.local" and ".env.Example" are not.
bool is_example_file_path(std::string_view relative_path);

// The findings of one scan (`files` in the scanner's order): first every
// empty, placeholder and duplicate finding, file by file in scan order; then,
// when the example files hold any key, every missing and extra finding of
// each non-example file in byte order of its path, its missing keys before
// its extra keys, each group in byte order of the key. Every non-example file
// is compared with the union of the keys of all example files.
std::vector<PendingFinding> analyze_health(const std::vector<ScannedEnvFile>& files);

}  // namespace keyloft
