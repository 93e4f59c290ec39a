#include "modules/projects/git_safety.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "platform/file_io.h"
#include "shared/env_parser/env_parser.h"
#include "shared/json/reply_writer.h"

extern char** environ;

namespace keyloft {

namespace {

// A git run that has not ended by then is stopped and counts as not tracked,
// so that one stuck repository cannot hold the scan (and the database lock)
// for ever.
constexpr int kGitTimeLimitMs = 20'000;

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
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (!is_overridden_git_variable(name)) variables.emplace_back(variable);
  }
  variables.emplace_back("GIT_CONFIG_COUNT=1");
  variables.emplace_back("GIT_CONFIG_KEY_0=core.fsmonitor");
  variables.emplace_back("GIT_CONFIG_VALUE_0=false");
  variables.emplace_back("GIT_LITERAL_PATHSPECS=1");
  return variables;
}

// The absolute path of `git` on our own PATH (the system's default path when
// PATH is unset). Empty and relative entries are passed over: the search
// would otherwise happen after the change into the project folder and could
// run a `git` that the project itself holds.
std::optional<std::string> find_git_program() {
  std::string search;
  if (const char* path = ::getenv("PATH"); path != nullptr) {
    search = path;
  } else {
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      search.resize(size);
      ::confstr(_CS_PATH, search.data(), size);
      search.resize(size - 1);
    }
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string_view folder(search.data() + start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append("git");
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Waits for `pid` to end within the time limit, stopping it when it does not.
// Returns its exit status as waitpid gives it, or nothing when it could not
// be waited for or had to be stopped.
std::optional<int> wait_for_child(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool stopped = false;
  if (pidfd >= 0) {
    pollfd poll_entry{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&poll_entry, 1, kGitTimeLimitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      stopped = true;
    }
    ::close(pidfd);
  }
  // Without a pidfd (an old kernel) the wait has no limit.
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || stopped) return std::nullopt;
  return status;
}

struct GitRunner {
  std::optional<std::string> program = find_git_program();
  std::vector<std::string> environment = git_environment();

  bool exits_cleanly(const std::string& root, std::string_view relative_path) const {
    if (!program) return false;
    std::string path(relative_path);
    std::string arg0 = "git", arg1 = "ls-files", arg2 = "--error-unmatch", arg3 = "--";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), path.data(), nullptr};
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
    // Signals that we block or ignore (the shell may ignore SIGPIPE) are reset for git.
    sigset_t no_signals, all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    bool prepared =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_addchdir_np(&actions, root.c_str()) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all_signals) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    const bool started =
        prepared && ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv, envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    const std::optional<int> status = wait_for_child(pid);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
};

std::string join_root(const std::string& root, std::string_view name) {
  std::string path = root;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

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
  if (Result<std::string> read = read_file_utf8(join_root(root_path, ".gitignore")); read.ok()) {
    gitignore_text = std::move(read).value();
  }
  const GitignoreRules rules(gitignore_text);

  struct stat info;
  const bool has_git_entry = ::stat(join_root(root_path, ".git").c_str(), &info) == 0;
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
  std::vector<GitFinding> findings;
  for (;;) {
    KL_ASSIGN_OR_RETURN(bool has_row, statement.step());
    if (!has_row) break;
    GitFinding finding;
    KL_ASSIGN_OR_RETURN(finding.id, statement.text(0));
    KL_ASSIGN_OR_RETURN(finding.project_id, statement.text(1));
    KL_ASSIGN_OR_RETURN(finding.env_file_id, statement.text(2));
    KL_ASSIGN_OR_RETURN(finding.severity, statement.text(3));
    KL_ASSIGN_OR_RETURN(finding.finding_type, statement.text(4));
    KL_ASSIGN_OR_RETURN(finding.message, statement.text(5));
    findings.push_back(std::move(finding));
  }
  return findings;
}

nlohmann::ordered_json git_findings_json(const std::vector<GitFinding>& findings) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const GitFinding& finding : findings) {
    array.push_back({{"id", finding.id},
                     {"project_id", finding.project_id},
                     {"env_file_id", finding.env_file_id},
                     {"severity", finding.severity},
                     {"finding_type", finding.finding_type},
                     {"message", finding.message}});
  }
  return array;
}

void write_git_findings(const std::vector<GitFinding>& findings, std::string& out) {
  out += write_compact_json(git_findings_json(findings));
}

}  // namespace keyloft
