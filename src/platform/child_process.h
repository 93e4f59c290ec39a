// Running another program: found on our own PATH, started with no input and
// its output discarded, and stopped when it runs past a time limit, so that
// one stuck program cannot hold its caller for ever.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

// The absolute path of the program `name` on our own PATH (the system's
// default path when PATH is unset). Empty and relative entries are passed
// over: the search would otherwise depend on the folder the program is run
// in, which may be one that a stranger filled.
std::optional<std::string> find_program_on_path(std::string_view name);

// Our own environment, as NAME=VALUE, for a child that is to get it with
// changes.
std::vector<std::string> own_environment();

struct ChildRun {
  // Absolute; see find_program_on_path.
  std::string program;
  // argv, the first being the name it runs as.
  std::vector<std::string> arguments;
  // Its whole environment, as NAME=VALUE.
  std::vector<std::string> environment;
  // The folder it starts in.
  std::string working_folder;
};

// Runs `run` with stdin from /dev/null, stdout and stderr to /dev/null, and
// the signals we block or ignore back at their defaults. Answers its exit
// status as waitpid gives it, or nothing when it could not be started or
// waited for, or ran past `time_limit` and was killed. (Without pidfd support
// in the kernel the wait has no limit.)
std::optional<int> run_child(const ChildRun& run, std::chrono::milliseconds time_limit);

// Whether a status that run_child answered is an exit with code 0.
bool exited_cleanly(const std::optional<int>& status);

}  // namespace keyloft
