/*
 * Runs real /bin/sh scripts in temporary folders to check run_child's three outcomes: an exit
 * status, a stop at the time limit and a failed start.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

using std::chrono::milliseconds;

ChildRun shell(const TempDir& folder, std::string script) {
  return {"/bin/sh", {"sh", "-c", std::move(script)}, {"PATH=/usr/bin:/bin"}, folder.path().string()};
}

TEST(RunChild, AnswersTheExitStatusAndStartsInTheGivenFolder) {
  TempDir folder;
  // The script reaches exit 3 only if cat read nothing from stdin and touch succeeded, so the code
  // 3 vouches for both.
  const std::optional<int> status =
      run_child(shell(folder, "test -z \"$(cat)\" && touch here && exit 3"), milliseconds(60'000));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(std::filesystem::exists(folder / "here"));
}

TEST(RunChild, StopsAProgramThatRunsPastItsLimit) {
  TempDir folder;
  // With exec, sleep takes over the shell's process, so the kill hits sleep itself.
  EXPECT_EQ(run_child(shell(folder, "exec sleep 60"), milliseconds(50)), std::nullopt);
}

TEST(RunChild, AProgramThatCannotStartAnswersNothing) {
  TempDir folder;
  ChildRun run = shell(folder, "exit 0");
  run.program = (folder / "missing").string();
  EXPECT_EQ(run_child(run, milliseconds(60'000)), std::nullopt);
  run = shell(folder, "exit 0");
  run.working_folder = (folder / "missing").string();
  EXPECT_EQ(run_child(run, milliseconds(60'000)), std::nullopt);
}

}  // namespace
}  // namespace keyloft
