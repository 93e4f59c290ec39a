/*
 * Turns the parsed env files of one scan into a flat list of findings, in two passes. The first
 * walks the files in scan order, reports what each one shows by itself, and gathers the keys of
 * each path and the union of the example files' keys. The second compares the other paths with
 * that union, so it can start only once the first has seen every file.
 */
#include "modules/projects/health.h"

#include <map>
#include <set>
#include <utility>

namespace keyloft {

namespace {

constexpr std::string_view kExampleSuffix = ".env.example";

PendingFinding finding(const std::string& relative_path, std::optional<std::string> key_name,
                       std::string severity, std::string finding_type, std::string message) {
  return PendingFinding{relative_path, std::move(key_name), std::move(severity), std::move(finding_type),
                        std::move(message)};
}

}  // namespace

bool is_example_file_path(std::string_view relative_path) {
  return relative_path.ends_with(kExampleSuffix);
}

std::vector<PendingFinding> analyze_health(const std::vector<ScannedEnvFile>& files) {
  std::vector<PendingFinding> findings;
  std::set<std::string> example_keys;
  std::map<std::string, std::set<std::string>> keys_by_path;

  for (const ScannedEnvFile& file : files) {
    const std::string& path = file.relative_path;
    std::set<std::string> keys;
    for (const ParsedEntry& entry : file.parsed.entries) {
      const std::string key_name(entry.key_name);
      // The set folds a repeated key into one, so K=1 and K=2 in one file give at most one extra
      // finding.
      keys.insert(key_name);
      if (entry.is_empty) {
        findings.push_back(finding(path, key_name, "warning", "empty", key_name + " is empty in " + path));
      }
      if (entry.is_placeholder) {
        findings.push_back(finding(path, key_name, "warning", "placeholder",
                                   key_name + " looks like a placeholder in " + path));
      }
    }
    for (const ParseIssue& issue : file.parsed.issues) {
      if (issue.issue_type == "duplicate") {
        findings.push_back(finding(path, std::nullopt, "error", "duplicate", std::string(issue.message)));
      }
    }
    // The keys are copied here before the map below takes them by move, after which this set can't
    // be relied on.
    if (is_example_file_path(path)) example_keys.insert(keys.begin(), keys.end());
    // A path seen twice (only a lossy name conversion can do that) is
    // compared with the keys of its last file.
    keys_by_path.insert_or_assign(path, std::move(keys));
  }
  // Without this return, every key of every file would come out as extra in a project with no
  // example keys.
  if (example_keys.empty()) return findings;

  for (const auto& [path, keys] : keys_by_path) {
    if (is_example_file_path(path)) continue;
    for (const std::string& key : example_keys) {
      if (!keys.contains(key)) {
        findings.push_back(finding(path, key, "warning", "missing", key + " is missing from " + path));
      }
    }
    for (const std::string& key : keys) {
      if (!example_keys.contains(key)) {
        findings.push_back(
            finding(path, key, "info", "extra", key + " exists in " + path + " but not in .env.example"));
      }
    }
  }
  return findings;
}

}  // namespace keyloft
