// The program as it was started (its own file and its arguments), taken once
// at start, and the restart that runs it again. The path is resolved at
// start because after an update has replaced the program file the running
// process's /proc/self/exe still names the old, deleted one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

struct ProgramImage {
  std::filesystem::path path;     // the program file, absolute
  std::vector<std::string> args;  // argv as started, argv[0] included
};

// The running program: /proc/self/exe resolved now, and `argv`.
Result<ProgramImage> current_program_image(int argc, char** argv);

// Replaces the process with a fresh start of `image` (same arguments, same
// environment). Every descriptor but the standard three is closed on the
// way. Returns only when the exec failed, with the system's error.
AppError restart_program(const ProgramImage& image);

// The processes whose parent is this one, ended ones not yet waited for
// included, read from /proc. A restart keeps the process, so right after one
// these are what the earlier image started (the old window's helper
// processes), which nothing in the new image knows to wait for.
std::vector<int> child_processes();

}  // namespace keyloft
