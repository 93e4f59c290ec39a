#include "modules/projects/git_safety.h"

#include <chrono>
#include <optional>
#include <utility>

#include "modules/database/row_reader.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

// A git run that has not ended by then is stopped and counts as not tracked,
// so that one stuck repository cannot hold the scan (and the database lock)
// for ever.
constexpr std::chrono::milliseconds kGitTimeLimit{20'000};

// Variables of our own environment that would take the run away from the
// project's repository or from the settings below: repository locations,
// configuration given on a command line (read after, and so over,
// GIT_CONFIG_COUNT) and pathspec modes that cannot be combined with literal ones.
bool is_overridden_git_variable(std::string_view name) {
  static constexpr std::string_view kExact[] = {
      "GIT_CONFIG_COUNT",
      "GIT_CONFIG_PARAMETERS",
      "GIT_LITERAL_PATHSPECS",
      "GIT_GLOB_PATHSPECS",
      "GIT_NOGLOB_PATHSPECS",
      "GIT_ICASE_PATHSPECS",
      "GIT_DIR",
      "GIT_WORK_TREE",
      "GIT_INDEX_FILE",
      "GIT_COMMON_DIR",
  };
  for (std::string_view exact : kExact) {
    if (name == exact) return true;
  }
  return name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

// The environment of every git run: ours, with the variables above replaced
// by settings under which no repository setting can make git start a program
// and the path is matched as written, not as a pattern.
std::vector<std::string> git_environment() {
  std::vector<std::string> variables = own_environment();
  std::erase_if(variables, [](const std::string& variable) {
    return is_overridden_git_variable(std::string_view(variable).substr(0, variable.find('=')));
  });
  variables.emplace_back("GIT_CONFIG_COUNT=1");
  variables.emplace_back("GIT_CONFIG_KEY_0=core.fsmonitor");
  variables.emplace_back("GIT_CONFIG_VALUE_0=false");
  variables.emplace_back("GIT_LITERAL_PATHSPECS=1");
  return variables;
}

struct GitRunner {
  std::optional<std::string> program = find_program_on_path("git");
  std::vector<std::string> environment = git_environment();

  bool exits_cleanly(const std::string& root, std::string_view relative_path) const {
    if (!program) return false;
    const ChildRun run{*program,
                       {"git", "ls-files", "--error-unmatch", "--", std::string(relative_path)},
                       environment,
                       root};
    return exited_cleanly(run_child(run, kGitTimeLimit));
  }
};

}  // namespace

GitignoreRules::GitignoreRules(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    lines_.emplace_back(line);
  }
}

bool GitignoreRules::covers(std::string_view relative_path) const {
  const std::size_t slash = relative_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  if (name.empty()) name = relative_path;
  for (std::string_view line : lines_) {
    if (line == name || line == relative_path) return true;
    if (line.ends_with('*')) {
      const std::string_view prefix = line.substr(0, line.find_last_not_of('*') + 1);
      if (relative_path.starts_with(prefix) || name.starts_with(prefix)) return true;
    }
    if (line.starts_with('*')) {
      const std::size_t first = line.find_first_not_of('*');
      const std::string_view suffix =
          first == std::string_view::npos ? std::string_view() : line.substr(first);
      if (relative_path.ends_with(suffix) || name.ends_with(suffix)) return true;
    }
  }
  return false;
}

bool is_tracked_by_git(const std::string& root, std::string_view relative_path) {
  return GitRunner{}.exits_cleanly(root, relative_path);
}

std::vector<PendingGitFinding> check_git_safety(const std::string& root_path,
                                                const std::vector<ScannedEnvFile>& files) {
  std::string gitignore_text;
  if (Result<std::string> read = read_file_utf8(join_path(root_path, ".gitignore")); read.ok()) {
    gitignore_text = std::move(read).value();
  }
  const GitignoreRules rules(gitignore_text);

  const bool has_git_entry = file_status(join_path(root_path, ".git")).found();
  std::optional<GitRunner> git;
  if (has_git_entry) git.emplace();

  std::vector<PendingGitFinding> findings;
  for (const ScannedEnvFile& file : files) {
    const std::string& path = file.relative_path;
    if (!rules.covers(path)) {
      findings.push_back({path, "warning", "not_ignored", path + " is not covered by .gitignore"});
    }
    if (git && git->exits_cleanly(root_path, path)) {
      findings.push_back({path, "error", "tracked", path + " appears to be tracked by git"});
    }
  }
  return findings;
}

Result<std::vector<GitFinding>> list_git_findings(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(
      Statement statement,
      connection.prepare("SELECT id, project_id, env_file_id, severity, finding_type, message "
                         "FROM git_findings WHERE project_id = ?1 "
                         "ORDER BY severity DESC, finding_type ASC"));
  statement.bind(1, project_id);
  return read_rows<GitFinding>(statement);
}

}  // namespace keyloft
