#include "platform/writer_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Long enough for a turn to come on a loaded machine; the tests wait this
// long only when a turn is wrongly withheld.
constexpr milliseconds kPatience{10000};

class WriterQueueTest : public ::testing::Test {
 protected:
  WriterQueue open_queue() {
    auto queue = WriterQueue::open(lock_path_);
    EXPECT_TRUE(queue.ok()) << queue.error().display();
    return std::move(queue).value();
  }

  TempDir dir_;
  std::string lock_path_ = (dir_ / "db-lock").string();
};

TEST_F(WriterQueueTest, OneWriterAtATimeAcrossOpensOfTheFile) {
  WriterQueue first = open_queue();
  WriterQueue second = open_queue();
  ASSERT_TRUE(first.enter(kPatience).value());
  EXPECT_FALSE(second.enter(milliseconds(20)).value());
  first.leave();
  ASSERT_TRUE(second.enter(kPatience).value());
  EXPECT_FALSE(first.enter(milliseconds(0)).value());
  // A queue that goes while holding the turn hands it on, as a process that ends would.
  { WriterQueue moved = std::move(second); }
  EXPECT_TRUE(first.enter(kPatience).value());
  first.leave();
  first.leave();  // leaving twice is harmless

  struct stat info = {};
  ASSERT_EQ(::stat(lock_path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The fault this queue exists for: a writer that takes its turn again the
// moment it hands it on must not keep a waiting writer out. While one writer
// waits, the other may finish the turn it holds and one it had begun at the
// door; a few more allow for a machine that stalls a thread at the wrong
// moment. Without the queue's order it would go on through many turns.
TEST_F(WriterQueueTest, AWriterThatComesBackAtOnceCannotStarveAWaitingOne) {
  WriterQueue busy = open_queue();
  WriterQueue waiting = open_queue();
  std::atomic<bool> running{true};
  std::atomic<int> busy_turns{0};
  std::string busy_failure;
  std::thread loop([&] {
    while (running) {
      auto turn = busy.enter(kPatience);
      if (!turn.ok() || !*turn) {
        busy_failure = turn.ok() ? "no turn" : turn.error().display();
        return;
      }
      ++busy_turns;
      std::this_thread::sleep_for(milliseconds(1));
      busy.leave();
    }
  });
  int turns = 0;
  int most_overtaken = 0;
  for (; turns < 40; ++turns) {
    const int before = busy_turns;
    auto turn = waiting.enter(kPatience);
    if (!turn.ok() || !*turn) break;
    most_overtaken = std::max(most_overtaken, busy_turns - before);
    waiting.leave();
    // Time for the other writer to start a turn, as a person between edits.
    std::this_thread::sleep_for(milliseconds(2));
  }
  running = false;
  loop.join();
  EXPECT_EQ(turns, 40);
  EXPECT_LE(most_overtaken, 5);
  EXPECT_EQ(busy_failure, "");
}

TEST_F(WriterQueueTest, ALinkInPlaceOfTheFileIsRefused) {
  fs::create_symlink(dir_ / "elsewhere", lock_path_);
  auto queue = WriterQueue::open(lock_path_);
  ASSERT_FALSE(queue.ok());
  EXPECT_EQ(queue.error(), AppError::io("Too many levels of symbolic links (os error 40)"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace keyloft
