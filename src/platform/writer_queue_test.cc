#include "platform/writer_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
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

  // Whether another writer holds the door (the file's first byte, see
  // writer_queue.cc), looked at through an open of the file of its own, which
  // takes no lock. A writer holds the door while it waits for the turn.
  bool door_taken_within(milliseconds patience) {
    UniqueFd probe(::open(lock_path_.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(probe.valid());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 1;
      if (::fcntl(probe.get(), F_OFD_GETLK, &lock) != 0) {
        ADD_FAILURE() << "F_OFD_GETLK failed with errno " << errno;
        return false;
      }
      if (lock.l_type != F_UNLCK) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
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
// moment it hands it on must not keep a waiting writer out. Once a writer
// waits, the one holding the turn may finish that turn, and its next turn
// comes only after the waiting writer's. Each round is held to that by the
// order of events, not by time: the busy writer leaves and comes back only
// once the other is seen waiting at the door. Without the queue's order the
// busy writer, which tries at once, takes the turn again before the other
// looks again.
TEST_F(WriterQueueTest, AWriterThatComesBackAtOnceCannotStarveAWaitingOne) {
  WriterQueue busy = open_queue();
  WriterQueue waiting = open_queue();
  ASSERT_TRUE(busy.enter(kPatience).value());
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> had_turn{false};
    std::string waiting_failure;
    std::thread other([&] {
      auto turn = waiting.enter(kPatience);
      if (!turn.ok() || !*turn) {
        waiting_failure = turn.ok() ? "no turn" : turn.error().display();
        return;
      }
      had_turn = true;
      waiting.leave();
    });
    const bool seen_waiting = door_taken_within(kPatience);
    busy.leave();
    const Result<bool> again = busy.enter(kPatience);
    other.join();
    ASSERT_TRUE(seen_waiting) << "round " << round;
    ASSERT_EQ(waiting_failure, "") << "round " << round;
    ASSERT_TRUE(again.ok() && *again) << "round " << round;
    EXPECT_TRUE(had_turn) << "the busy writer came back before the waiting one had its turn, round " << round;
  }
  busy.leave();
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
