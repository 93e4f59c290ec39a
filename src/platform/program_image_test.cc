#include "platform/program_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProgramImage, NamesTheRunningProgramAndItsArguments) {
  char arg0[] = "first";
  char arg1[] = "--automation";
  char* argv[] = {arg0, arg1, nullptr};
  Result<ProgramImage> image = current_program_image(2, argv);
  ASSERT_TRUE(image.ok());
  EXPECT_TRUE(image->path.is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(image->path, "/proc/self/exe"));
  EXPECT_EQ(image->args, (std::vector<std::string>{"first", "--automation"}));
}

// The restart runs the file the image names, even when it was replaced after
// the image was taken, with the original arguments and without our
// descriptors.
TEST(ProgramImage, RestartRunsTheFileNowAtThePathWithTheSameArguments) {
  TempDir dir;
  const std::filesystem::path program = dir.path() / "program";
  const std::filesystem::path out = dir.path() / "out";
  const ProgramImage image{program, {"program", "--automation", "two words"}};
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho old >\"$OUT\"\n";
  }
  // What an update does: a new file renamed over the old one.
  {
    std::ofstream script(dir.path() / "new");
    script << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >\"$OUT\"\nls /proc/self/fd | wc -l >>\"$OUT\"\n";
  }
  std::filesystem::permissions(dir.path() / "new", std::filesystem::perms::owner_all);
  std::filesystem::rename(dir.path() / "new", program);

  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("OUT", out.c_str(), 1);
    (void)restart_program(image);
    ::_exit(99);
  }
  ::close(leaked);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The shell's own listing adds one descriptor to the standard three.
  EXPECT_EQ(read_file(out), program.string() + "|--automation|two words|4\n");
}

TEST(ProgramImage, AFailedRestartAnswersTheSystemsError) {
  // In a child: the restart marks every descriptor close-on-exec on its way.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string text = restart_program({"/nonexistent/keyloft", {"keyloft"}}).display();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(text, "io error: No such file or directory (os error 2)");
}

TEST(ProgramImage, ListsItsChildrenRunningOrEndedButNotWaitedFor) {
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  // The ended one stays listed (a zombie) until it is waited for.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);

  std::vector<int> children = child_processes();
  EXPECT_NE(std::find(children.begin(), children.end(), running), children.end());
  EXPECT_NE(std::find(children.begin(), children.end(), ended), children.end());
  EXPECT_EQ(std::find(children.begin(), children.end(), ::getpid()), children.end());

  ::kill(running, SIGKILL);
  for (pid_t child : {running, ended}) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  children = child_processes();
  EXPECT_EQ(std::find(children.begin(), children.end(), ended), children.end());
}

}  // namespace
}  // namespace keyloft
