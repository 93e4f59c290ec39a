/*
 * Starts another program with posix_spawn and waits for it. A caller finds the program with
 * find_program_on_path, may take own_environment as a base for the child's variables, and passes
 * both in a ChildRun to run_child. That turns the strings into C arrays, prepares the child's
 * files, folder and signals, and hands the new pid to wait_for_child, whose raw wait status
 * exited_cleanly can judge. No state is kept between calls.
 */
#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace keyloft {

namespace {

// Waits for `pid` to end within `time_limit`, stopping it when it does not.
// Returns its exit status as waitpid gives it, or nothing when it could not
// be waited for or had to be stopped.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds time_limit) {
  // A pidfd turns readable when its process ends, which gives poll a timeout that waitpid does not
  // have.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool stopped = false;
  if (pidfd.valid()) {
    pollfd poll_entry{pidfd.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&poll_entry, 1, static_cast<int>(time_limit.count()));
    } while (ready < 0 && errno == EINTR);
    // Zero from poll means the time ran out. The child has not been reaped yet, so its pid cannot
    // have passed to another process when the signal is sent.
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      stopped = true;
    }
  }
  // Without a pidfd (an old kernel) the wait has no limit.
  int status = 0;
  // A killed child is reaped too, or it would stay behind as a zombie.
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || stopped) return std::nullopt;
  return status;
}

}  // namespace

std::vector<std::string> own_environment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) variables.emplace_back(*entry);
  return variables;
}

std::optional<std::string> find_program_on_path(std::string_view name) {
  std::string search;
  if (const char* path = ::getenv("PATH"); path != nullptr) {
    search = path;
  } else {
    // The size that confstr reports counts the closing NUL, which the second resize drops again.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      search.resize(size);
      ::confstr(_CS_PATH, search.data(), size);
      search.resize(size - 1);
    }
  }
  // With "/usr/bin:/bin" the entries start at 0 and 9; the next start, 14, is past the size of 13
  // and ends the loop.
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string_view folder(search.data() + start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = join_path(folder, name);
    struct stat info;
    // Folders can pass the X_OK check as well, hence the test for a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<int> run_child(const ChildRun& run, std::chrono::milliseconds time_limit) {
  // argv needs writable strings, so the arguments are copied; the copy must stay unchanged until
  // the spawn, as argv points into it.
  std::vector<std::string> arguments = run.arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(run.environment.size() + 1);
  for (const std::string& variable : run.environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  // Signals that we block or ignore (the shell may ignore SIGPIPE) are reset for the child.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // The child carries these actions out in the order added: stdout must be open before stderr
  // duplicates it.
  bool prepared = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
                  posix_spawn_file_actions_addchdir_np(&actions, run.working_folder.c_str()) == 0 &&
                  posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
                  posix_spawnattr_setsigdefault(&attributes, &all_signals) == 0 &&
                  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  const bool started = prepared && ::posix_spawn(&pid, run.program.c_str(), &actions, &attributes,
                                                 argv.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return std::nullopt;
  return wait_for_child(pid, time_limit);
}

bool exited_cleanly(const std::optional<int>& status) {
  // WEXITSTATUS means something only after WIFEXITED; a child ended by a signal gives false.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace keyloft
