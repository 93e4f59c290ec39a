#include "platform/program_image.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/os_error.h"

namespace keyloft {

Result<ProgramImage> current_program_image(int argc, char** argv) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return io_error_from_errno(error.value());
  ProgramImage image{std::move(path), {}};
  for (int i = 0; i < argc; ++i) image.args.emplace_back(argv[i]);
  return image;
}

AppError restart_program(const ProgramImage& image) {
  std::vector<char*> argv;
  for (const std::string& arg : image.args) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(image.path.c_str()));
  argv.push_back(nullptr);
  // The new start must not inherit our sockets, pipes or files: the helper
  // processes of the old window would keep them open otherwise.
  (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(image.path.c_str(), argv.data());
  return io_error_from_errno(errno);
}

std::vector<int> child_processes() {
  std::vector<int> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;  // gone meanwhile
    // "PID (COMMAND) STATE PPID ...", where the command may hold spaces and
    // parentheses of its own.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent && parent == self) children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace keyloft
