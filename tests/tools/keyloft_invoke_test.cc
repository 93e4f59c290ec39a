// Drives the built keyloft-invoke program as integration tests do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(KEYLOFT_BINARY_DIR) / "keyloft-invoke";

struct ProgramRun {
  // Stays apart from real exit codes, which run from 0 to 255.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program in a clean environment with only `environment` set.
ProgramRun run_program(const TempDir& dir, const std::string& environment, const std::string& input) {
  // Closed at the end of the statement, so the input is complete before the shell opens it.
  std::ofstream(dir / "in", std::ios::binary) << input;
  // env -i drops the inherited HOME and XDG_DATA_HOME, which would otherwise lead the program to
  // the real data folder. The paths are quoted here, but `environment` goes in as written, so
  // callers quote their own values.
  const std::string command = "env -i " + environment + " '" + kProgram.string() +
                              "' --memory-credentials < '" + (dir / "in").string() + "' > '" +
                              (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  ProgramRun run;
  // std::system answers a wait status, not the exit code: on Linux an exit with 101 arrives as
  // 25856 (101 * 256), and WEXITSTATUS takes the 101 out.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(dir / "out");
  run.err = read_file(dir / "err");
  return run;
}

// The unknown command comes first to show that an error reply does not end the run: the second
// line is still answered, its extra argument ignored, and the exit code is 0.
TEST(KeyloftInvoke, RunsTheSetupHookThenAnswersEveryLine) {
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << "build keyloft-invoke first";
  TempDir dir;
  const std::string data = (dir / "data").string();
  ProgramRun run = run_program(dir, "XDG_DATA_HOME='" + data + "' HOME='" + dir.path().string() + "'",
                               "no_such_command\t{}\nworkspace_status\t{\"extra\":1}\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "err\t\"Command no_such_command not found\"\n"
            "ok\t{\"initialized\":false,\"unlocked\":false,\"trusted_device\":false}\n");
  // Neither command sets up a workspace, so the database file shows that the setup hook ran.
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "com.korli.keyloft-app" / "keyloft.sqlite3"));
}

TEST(KeyloftInvoke, SetupFailureStopsLikeTheDesktopProgram) {
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << "build keyloft-invoke first";
  TempDir dir;
  // With XDG_DATA_HOME unset and HOME not absolute, no data folder can be resolved. The program
  // stops before it answers the waiting line, hence the empty output.
  ProgramRun run = run_program(dir, "HOME=relative", "workspace_status\n");
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.out, "");
  // The hook's own stop, with its own text: not wrapped as a failed hook's error.
  EXPECT_NE(run.err.find("fatal stop: failed to resolve app data dir: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("setup hook"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace keyloft
