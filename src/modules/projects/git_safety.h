// Git-safety findings: warns when an env file could end up in version
// control, because no line of the project's root .gitignore covers it or
// because git reports it as tracked; and the stored findings as listed for
// replies.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scanner.h"
#include "shared/app_error.h"
#include "shared/json/json_layout.h"

namespace keyloft {

// One git-safety finding before storage.
struct PendingGitFinding {
  // The env file's relative path, exactly as the scan gives it.
  std::string relative_path;
  // "warning" or "error".
  std::string severity;
  // "not_ignored" or "tracked".
  std::string finding_type;
  std::string message;

  bool operator==(const PendingGitFinding&) const = default;
};

// A stored git-safety finding (a `git_findings` row without `created_at`).
struct GitFinding {
  std::string id;
  std::string project_id;
  std::string env_file_id;
  std::string severity;
  std::string finding_type;
  std::string message;

  bool operator==(const GitFinding&) const = default;
};
// Read from its rows and written as JSON by this one declaration (see
// project_views.h).
constexpr auto json_layout(std::type_identity<GitFinding>) {
  using R = GitFinding;
  return json_record<R>("GitFinding", json_field("id", &R::id), json_field("project_id", &R::project_id),
                        json_field("env_file_id", &R::env_file_id), json_field("severity", &R::severity),
                        json_field("finding_type", &R::finding_type), json_field("message", &R::message));
}

// The lines of one .gitignore text, read by a deliberately narrow matcher
// rather than git's own rules: a line covers a file when it equals the file's
// name or its whole relative path; or it ends with '*' and, without its
// trailing '*'s, begins the path or the name; or it begins with '*' and,
// without its leading '*'s, ends the path or the name. Lines are split at
// "\n" (a "\r" before it dropped) and trimmed of white space; empty lines and
// lines beginning with '#' or '!' cover nothing. No '?', classes, inner '*',
// '/' anchoring or folder suffix is understood.
class GitignoreRules {
 public:
  explicit GitignoreRules(std::string_view text);

  // Whether some line covers the file at `relative_path` ("/"-separated).
  bool covers(std::string_view relative_path) const;

 private:
  std::vector<std::string> lines_;
};

// Whether git, run in `root`, reports `relative_path` as tracked (exit code 0
// of `git ls-files --error-unmatch -- PATH`). git is found on the program's
// own PATH (absolute entries only, never in the project folder), the path is
// taken literally, no repository setting may start a file-system monitor,
// stdin is /dev/null and all output is discarded. Any failure to start, wait
// for or finish git is "not tracked".
bool is_tracked_by_git(const std::string& root, std::string_view relative_path);

// The findings for the scanned `files` of the project at `root_path`: per file
// in scan order, "not_ignored" (warning) when no line of the root .gitignore
// covers it, then "tracked" (error) when the root holds a `.git` entry and git
// reports it as tracked. A missing, unreadable, non-regular or non-UTF-8
// .gitignore counts as empty. Never fails.
std::vector<PendingGitFinding> check_git_safety(const std::string& root_path,
                                                const std::vector<ScannedEnvFile>& files);

// The project's stored findings, `warning` before `error` (severity
// descending, then finding type, as SQLite orders bytes). An unknown project
// gives an empty list. Failures are Database errors.
Result<std::vector<GitFinding>> list_git_findings(Connection& connection, std::string_view project_id);

}  // namespace keyloft
