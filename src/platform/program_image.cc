#include "platform/program_image.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace keyloft
