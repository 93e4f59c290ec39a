/*
 * Tests the process helpers where their effects stay apart from other tests: environment changes
 * happen in a death test's child, and fork callbacks are judged by the exit codes of real
 * children. The thread test looks at its thread from inside, through variables it reads after the
 * join.
 */
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace keyloft {
namespace {

using ::testing::HasSubstr;

std::string shown(const Status& status) {
  return status.ok() ? "ok" : status.error().display();
}

std::string value_of(const char* name) {
  return environment_variable(name).value_or("<unset>");
}

TEST(ProcessEnvironmentDeathTest, ADefaultIsSetButNeverOverAUsersValue) {
  // In this style the child runs the test program anew instead of going on from a bare fork, which
  // suits a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A process of its own, whose environment no other test sees.
        ::unsetenv("KEYLOFT_TEST_DEFAULT");
        ::setenv("KEYLOFT_TEST_USERS", "mine", 1);
        const std::string set = shown(set_environment_default("KEYLOFT_TEST_DEFAULT", "1"));
        const std::string kept = shown(set_environment_default("KEYLOFT_TEST_USERS", "default"));
        std::fprintf(stderr, "set=%s %s kept=%s %s absent=%s\n", set.c_str(),
                     value_of("KEYLOFT_TEST_DEFAULT").c_str(), kept.c_str(),
                     value_of("KEYLOFT_TEST_USERS").c_str(), value_of("KEYLOFT_TEST_NEVER_SET").c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), HasSubstr("set=ok 1 kept=ok mine absent=<unset>\n"));
}

TEST(ProcessThreads, AnOwnThreadRunsWithItsNameAndStackAndIsJoined) {
  std::string name;
  std::size_t stack = 0;
  // The body writes `name` and `stack` on the new thread; no lock is needed, as the join comes
  // before they are read.
  const int error = run_on_own_thread("own-thread-name-too-long", 512 * 1024, [&] {
    name = current_thread_name();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_EQ(error, 0);
  // The system keeps 15 bytes of a name.
  EXPECT_EQ(name, "own-thread-name");
  EXPECT_EQ(stack, 512u * 1024);
}

// At namespace scope because the callback is a plain function pointer and can capture nothing.
std::atomic<int> forks_seen{0};

TEST(ProcessForks, TheCallbackRunsInEveryChildAndNeverInTheParent) {
  // A fork handler cannot be taken back, so it stays for later forks of this test process as well.
  ASSERT_TRUE(at_fork_in_child([] { forks_seen.fetch_add(1); }));
  for (int child_number = 1; child_number <= 2; ++child_number) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Each child starts from the parent's count, which stays 0.
    if (child == 0) _exit(forks_seen.load() == 1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child_number;
  }
  EXPECT_EQ(forks_seen.load(), 0);
}

}  // namespace
}  // namespace keyloft
