#include "modules/watcher/event_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace keyloft {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A deadline no test reaches: a receive that answers before it did not wait
// for it.
Clock::time_point far_deadline() {
  return Clock::now() + 1h;
}

TEST(ChannelReceiveUntil, TakesWhatIsQueuedEvenPastItsDeadlineThenTellsTimeOutFromClose) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  const Clock::time_point passed = Clock::now() - 1s;

  TimedReceive<int> first = receiver.receive_until(passed);
  EXPECT_EQ(first.outcome, ReceiveOutcome::Value);
  EXPECT_EQ(first.value, std::optional<int>(1));
  EXPECT_EQ(receiver.receive_until(passed).value, std::optional<int>(2));

  const TimedReceive<int> empty = receiver.receive_until(passed);
  EXPECT_EQ(empty.outcome, ReceiveOutcome::TimedOut);
  EXPECT_FALSE(empty.value.has_value());

  // A short wait lasts at least until its deadline.
  const Clock::time_point soon = Clock::now() + 50ms;
  EXPECT_EQ(receiver.receive_until(soon).outcome, ReceiveOutcome::TimedOut);
  EXPECT_GE(Clock::now(), soon);

  // Values queued before the close are still taken, then the close is told
  // at once, however far the deadline.
  ASSERT_TRUE(sender.send(3));
  { auto closed = std::move(sender); }
  EXPECT_EQ(receiver.receive_until(far_deadline()).value, std::optional<int>(3));
  const Clock::time_point deadline = far_deadline();
  const TimedReceive<int> end = receiver.receive_until(deadline);
  EXPECT_EQ(end.outcome, ReceiveOutcome::Closed);
  EXPECT_FALSE(end.value.has_value());
  EXPECT_LT(Clock::now(), deadline);
}

TEST(ChannelReceiveUntil, AWaitEndsWhenAnotherThreadSendsOrReleasesTheLastSender) {
  auto [sender, receiver] = make_channel<int>();
  std::optional<ChannelSender<int>> held(std::move(sender));

  std::thread sending([&] {
    std::this_thread::sleep_for(50ms);
    held->send(7);
  });
  const Clock::time_point deadline = far_deadline();
  const TimedReceive<int> sent = receiver.receive_until(deadline);
  sending.join();
  EXPECT_EQ(sent.outcome, ReceiveOutcome::Value);
  EXPECT_EQ(sent.value, std::optional<int>(7));
  EXPECT_LT(Clock::now(), deadline);

  std::thread closing([&] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  EXPECT_EQ(receiver.receive_until(deadline).outcome, ReceiveOutcome::Closed);
  closing.join();
  EXPECT_LT(Clock::now(), deadline);
}

}  // namespace
}  // namespace keyloft
