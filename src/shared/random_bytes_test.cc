#include "shared/random_bytes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>

#include "platform/process.h"

namespace keyloft {
namespace {

std::string draw(std::size_t size) {
  std::string bytes(size, '\0');
  EXPECT_TRUE(random_bytes(std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size())));
  return bytes;
}

// As start-up does; without it every draw would go to the source and the
// pools would go untested.
class RandomBytes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pool_random_bytes(at_fork_in_child)); }
};

TEST_F(RandomBytes, NoValueRepeatsAcrossRefillsOfThePool) {
  // Nonce and id sizes, interleaved, over several fillings of the pool, and
  // draws larger than the pool.
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(seen.insert(draw(12)).second);
    EXPECT_TRUE(seen.insert(draw(16)).second);
  }
  EXPECT_TRUE(seen.insert(draw(10000)).second);
  EXPECT_TRUE(seen.insert(draw(10000)).second);
  EXPECT_EQ(draw(0), "");
}

TEST_F(RandomBytes, AForkedChildDoesNotRepeatTheParentsBytes) {
  draw(12);  // the pool is filled before the fork
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<unsigned char, 16> bytes{};
    const bool drawn = random_bytes(bytes);
    const bool written =
        write(pipe_ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    _exit(drawn && written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::array<unsigned char, 16> from_child{};
  const ssize_t got = read(pipe_ends[0], from_child.data(), from_child.size());
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, static_cast<ssize_t>(from_child.size()));
  std::array<unsigned char, 16> from_parent{};
  ASSERT_TRUE(random_bytes(from_parent));
  EXPECT_NE(from_child, from_parent);
}

}  // namespace
}  // namespace keyloft
