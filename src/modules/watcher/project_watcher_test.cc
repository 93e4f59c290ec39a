#include "modules/watcher/project_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/database/connection.h"
#include "shared/app_state.h"
#include "support/deep_folders.h"
#include "support/process_resources.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ChangeThrottle::Clock;

void write_file(const fs::path& path, const std::string& content = "A=1\n") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

TEST(ProjectChangeFilter, AcceptsCreateModifyRemoveOfNamesHoldingDotEnv) {
  using K = FolderEventKind;
  struct Case {
    FolderEvent event;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{K::Create, {"/p/.env"}}, true},
      {{K::Modify, {"/p/.env.local"}}, true},
      {{K::Remove, {"/p/apps/web/.env.example"}}, true},
      {{K::Modify, {"/p/node_modules/pkg/.env"}}, true},
      {{K::Modify, {"/p/.envrc"}}, true},
      {{K::Modify, {"/p/prod.env"}}, true},
      {{K::Create, {"/p/settings.env.d"}}, true},  // a folder: the kind of entry does not matter
      {{K::Modify, {"/p/config.json", "/p/.env"}}, true},
      {{K::Modify, {"/p/.ENV"}}, false},
      {{K::Modify, {"/p/config.json"}}, false},
      {{K::Modify, {"/p/.env/config.json"}}, false},  // only the last component counts
      {{K::Modify, {"/p/\xff.env"}}, false},          // not UTF-8
      {{K::Modify, {"/p/.env/.."}}, false},
      {{K::Modify, {"/p/.env/."}}, false},
      {{K::Modify, {"/"}}, false},
      {{K::Modify, {}}, false},
      {{K::Other, {"/p/.env"}}, false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.event.paths.empty() ? "(no path)" : c.event.paths.back().string();
    EXPECT_EQ(is_project_change(c.event), c.accepted) << shown << " kind " << static_cast<int>(c.event.kind);
  }
}

TEST(ChangeThrottle, LetsTheFirstChangeThroughThenOnlyChangesMoreThan500MsLater) {
  const Clock::time_point start = Clock::now();
  ChangeThrottle throttle(start);
  EXPECT_TRUE(throttle.due(start));
  throttle.record_emit(start);
  EXPECT_FALSE(throttle.due(start));
  EXPECT_FALSE(throttle.due(start + 300ms));
  EXPECT_FALSE(throttle.due(start + 500ms));
  EXPECT_TRUE(throttle.due(start + 501ms));
  EXPECT_FALSE(throttle.due(start - 2s));  // a clock behind the last emit: no time passed
}

// The emits (offsets from the start) that the throttle gives for changes at
// `changes` (offsets from the start, in order), time stepped by hand as the
// forwarding thread's wait steps it: a held emit is made at its due time
// when no change comes first, and the quiet after the last change lets the
// last held one fall due.
std::vector<std::chrono::milliseconds> emits_for_changes_at(
    const std::vector<std::chrono::milliseconds>& changes) {
  const Clock::time_point start = Clock::now();
  ChangeThrottle throttle(start);
  std::vector<std::chrono::milliseconds> emits;
  auto emit_held_due_before = [&](std::optional<Clock::time_point> change) {
    const std::optional<Clock::time_point> held = throttle.held_emit_due();
    if (!held || (change && *change <= *held)) return;
    throttle.record_emit(*held);
    emits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*held - start));
  };
  for (const std::chrono::milliseconds at : changes) {
    emit_held_due_before(start + at);
    if (throttle.take_change(start + at)) emits.push_back(at);
  }
  emit_held_due_before(std::nullopt);
  return emits;
}

std::vector<std::chrono::milliseconds> every_100ms_for_2s() {
  std::vector<std::chrono::milliseconds> changes;
  for (int i = 0; i < 20; ++i) changes.emplace_back(100 * i);
  return changes;
}

TEST(ChangeThrottle, HoldsChangesInsideTheIntervalForOneEmitAtItsEnd) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<ms> changes;
    std::vector<ms> emits;
  };
  const std::vector<Case> cases = {
      {"a single change", {0ms}, {0ms}},
      {"a second save 150 ms later", {0ms, 150ms}, {0ms, 500ms}},
      {"two held changes share one emit", {0ms, 150ms, 300ms}, {0ms, 500ms}},
      {"a change after a quiet spell", {0ms, 600ms}, {0ms, 600ms}},
      {"a change right after a held emit", {0ms, 150ms, 700ms}, {0ms, 500ms, 1000ms}},
      {"twenty changes over two seconds", every_100ms_for_2s(), {0ms, 500ms, 1000ms, 1500ms, 2000ms}},
  };
  for (const Case& c : cases) {
    const std::vector<ms> emits = emits_for_changes_at(c.changes);
    EXPECT_EQ(emits, c.emits) << c.what;
    // Every burst ends with an emit no earlier than its last change.
    ASSERT_FALSE(emits.empty()) << c.what;
    EXPECT_GE(emits.back(), c.changes.back()) << c.what;
  }
  EXPECT_LE(emits_for_changes_at(every_100ms_for_2s()).size(), 5u);
}

TEST(ChangeThrottle, TellsWhenTheHeldEmitFallsDue) {
  const Clock::time_point start = Clock::now();
  ChangeThrottle throttle(start);
  EXPECT_EQ(throttle.held_emit_due(), std::nullopt);
  EXPECT_TRUE(throttle.take_change(start));
  EXPECT_EQ(throttle.held_emit_due(), std::nullopt);
  EXPECT_FALSE(throttle.take_change(start + 150ms));
  EXPECT_EQ(throttle.held_emit_due(), start + kProjectChangeInterval);
  // A clock behind the last emit holds the change all the same.
  EXPECT_FALSE(throttle.take_change(start - 2s));
  EXPECT_EQ(throttle.held_emit_due(), start + kProjectChangeInterval);
  throttle.record_emit(start + 510ms);
  EXPECT_EQ(throttle.held_emit_due(), std::nullopt);
}

class ForwardProjectChanges : public ::testing::Test {
 protected:
  // Queues `events`, closes the channel and runs the forwarder to its end on
  // this thread with `clock`.
  void forward(const std::vector<FolderEvent>& events, std::function<Clock::time_point()> clock) {
    auto [sender, receiver] = make_channel<FolderEvent>();
    for (const FolderEvent& event : events) ASSERT_TRUE(sender.send(event));
    { auto closed = std::move(sender); }
    forward_project_changes(app_, "p-1", std::move(receiver), std::move(clock));
  }

  const FolderEvent env_change_{FolderEventKind::Modify, {"/p/.env"}};
  const FolderEvent other_change_{FolderEventKind::Modify, {"/p/config.json"}};
  TempDir dir_;
  TestAppHandle app_{dir_ / "data"};
};

// The channel closes with the rest of the burst held: the watcher that
// would tell of it is being released, so nothing more is emitted.
TEST_F(ForwardProjectChanges, ABurstGivesOneEventWithTheProjectId) {
  const Clock::time_point fixed = Clock::now();
  forward({other_change_, env_change_, env_change_, other_change_, env_change_}, [&] { return fixed; });
  const std::vector<TestAppHandle::EmittedEvent> emitted = app_.emitted_events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "project-changed");
  EXPECT_EQ(emitted[0].payload_json, R"({"project_id":"p-1"})");
}

TEST_F(ForwardProjectChanges, EachChangeMoreThanTheIntervalApartIsEmitted) {
  Clock::time_point now = Clock::now();
  forward({env_change_, other_change_, env_change_, env_change_}, [&] { return now += 600ms; });
  EXPECT_EQ(app_.emitted_events().size(), 3u);
}

// A truncation and the write after it, or a creation and its write: one save,
// one emit, and the channel closing while it settles does not lose it.
TEST_F(ForwardProjectChanges, TheSystemEventsOfOneSaveShareItsEmit) {
  Clock::time_point now = Clock::now();
  forward({env_change_, env_change_, other_change_, env_change_}, [&] { return now += 1ms; });
  EXPECT_EQ(app_.emitted_events().size(), 1u);
}

TEST_F(ForwardProjectChanges, AClockGoingBackHoldsFurtherEventsBack) {
  Clock::time_point now = Clock::now();
  forward({env_change_, env_change_, env_change_}, [&] { return now -= 1s; });
  EXPECT_EQ(app_.emitted_events().size(), 1u);
}

// A host that notes when each event was emitted.
class TimedAppHandle : public TestAppHandle {
 public:
  using TestAppHandle::TestAppHandle;
  void emit(const std::string& event, const std::string& payload_json) override {
    {
      std::lock_guard lock(mutex_);
      times_.push_back(Clock::now());
    }
    emitted_.notify_all();
    TestAppHandle::emit(event, payload_json);
  }
  std::vector<Clock::time_point> emit_times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // Waits until an event was emitted at `time` or later; false on time-out.
  bool wait_for_emit_from(Clock::time_point time, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return emitted_.wait_for(lock, timeout, [&] { return !times_.empty() && times_.back() >= time; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_;
  std::vector<Clock::time_point> times_;
};

// The forwarding thread as the watcher runs it, on the monotonic clock, fed
// by the test in the folder watcher's place. Only bounds that no delay of a
// thread can break are checked here: an emit is never earlier than what
// made it due; the exact times are the throttle's tests above.
class LiveForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_channel<FolderEvent>();
    sender_.emplace(std::move(sender));
    forwarder_ = std::thread([this, events = std::move(receiver)]() mutable {
      forward_project_changes(app_, "p-1", std::move(events));
    });
  }
  void TearDown() override { close(); }

  // Sends one change of an env file and answers when it was sent.
  Clock::time_point change() {
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(sender_->send(FolderEvent{FolderEventKind::Modify, {"/p/.env"}}));
    return sent;
  }
  // Closes the channel and waits for the thread to end.
  void close() {
    sender_.reset();
    if (forwarder_.joinable()) forwarder_.join();
  }

  TempDir dir_;
  TimedAppHandle app_{dir_ / "data"};
  std::optional<ChannelSender<FolderEvent>> sender_;
  std::thread forwarder_;
};

TEST_F(LiveForwarding, ASecondSaveInsideTheIntervalIsToldWhenTheIntervalEnds) {
  const Clock::time_point first = change();
  std::this_thread::sleep_for(150ms);
  const Clock::time_point second = change();
  ASSERT_TRUE(app_.wait_for_emitted(2, 10s));
  const std::vector<Clock::time_point> emitted = app_.emit_times();
  EXPECT_GE(emitted[1], second);
  EXPECT_GE(emitted[1] - first, kProjectChangeInterval);
  // Nothing more follows the burst's last emit.
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  close();
  EXPECT_EQ(app_.emitted_events().size(), 2u);
}

TEST_F(LiveForwarding, ASingleSaveGivesOneEvent) {
  // As the system reports a file truncated and written: two events at once.
  change();
  change();
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  close();
  EXPECT_EQ(app_.emitted_events().size(), 1u);
}

TEST_F(LiveForwarding, TheLastOfTwentyChangesOverTwoSecondsIsTold) {
  constexpr int kChanges = 20;
  Clock::time_point last;
  for (int i = 0; i < kChanges; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    last = change();
  }
  EXPECT_TRUE(app_.wait_for_emit_from(last, 10s));
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  close();
  const std::vector<Clock::time_point> emitted = app_.emit_times();
  ASSERT_FALSE(emitted.empty());
  EXPECT_GE(emitted.back(), last);
  // Changes 100 ms apart share emits (how many each, only the throttle's
  // own test can say without racing the scheduler).
  EXPECT_LT(emitted.size(), static_cast<std::size_t>(kChanges));
}

// The slot's watcher emits through the handle, which must outlive it: the
// handle is declared first, and the slot is emptied before either goes.
class FollowProjectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_a_);
    fs::create_directories(root_b_);
    baseline_ = current_process_resources();
  }
  void TearDown() override {
    if (auto slot = state_.project_watcher.lock()) (*slot)->reset();
  }

  std::shared_ptr<ProjectWatcher> current() {
    auto slot = state_.project_watcher.lock();
    return slot ? **slot : nullptr;
  }
  ProcessResources with_one_watcher() const { return {baseline_.threads + 2, baseline_.inotify_fds + 1}; }

  TempDir dir_;
  TestAppHandle app_{dir_ / "data"};
  AppState state_{nullptr};
  const fs::path root_a_ = dir_ / "a";
  const fs::path root_b_ = dir_ / "b";
  ProcessResources baseline_;
};

TEST_F(FollowProjectFolder, EmitsProjectChangedForTheWatchedProject) {
  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  ASSERT_NE(current(), nullptr);
  write_file(root_a_ / ".env");
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_EQ(app_.emitted_events()[0].event, "project-changed");
  EXPECT_EQ(app_.emitted_events()[0].payload_json, R"({"project_id":"p-a"})");
}

// The folders below the root are watched after the call returns; a change
// made right after it, deep in a tree the watcher is still walking, is
// reported all the same.
TEST_F(FollowProjectFolder, AChangeRightAfterTheCallIsReportedWhileTheTreeIsStillWalked) {
  constexpr int kPackages = 3000;
  for (int i = 0; i < kPackages; ++i) {
    fs::create_directories(root_a_ / "node_modules" / ("p" + std::to_string(i)));
  }
  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  ASSERT_NE(current(), nullptr);
  write_file(root_a_ / "node_modules" / ("p" + std::to_string(kPackages - 1)) / ".env");
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_EQ(app_.emitted_events()[0].payload_json, R"({"project_id":"p-a"})");
  EXPECT_TRUE(current()->watching());
}

// A watcher whose walk of the tree failed watches nothing and counts as
// none: the next detail of the same project starts another.
TEST_F(FollowProjectFolder, AWatcherThatGaveUpIsReplacedForTheSameProject) {
  DeepFolderChain chain(root_a_);
  std::shared_ptr<ProjectWatcher> failed;
  {
    std::size_t open_descriptors = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open_descriptors;
    // Room for the watcher's own descriptors, not for the chain's folders.
    const DescriptorLimit few(open_descriptors + 6);
    follow_project_folder(state_, "p-a", root_a_.string(), app_);
    failed = current();
    ASSERT_NE(failed, nullptr);
    for (int waited = 0; waited < 100 && failed->watching(); ++waited) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(failed->watching());
  }
  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  ASSERT_NE(current(), nullptr);
  EXPECT_NE(current(), failed);
  ASSERT_TRUE(chain.write(DeepFolderChain::kLevels, ".env", "A=1\n"));
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_TRUE(current()->watching());
}

TEST_F(FollowProjectFolder, KeepsTheSameProjectReplacesAnotherAndReleasesEverything) {
  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  std::shared_ptr<ProjectWatcher> first = current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->project_id(), "p-a");
  EXPECT_EQ(current_process_resources(), with_one_watcher());

  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  EXPECT_EQ(current(), first);
  EXPECT_EQ(current_process_resources(), with_one_watcher());

  std::weak_ptr<ProjectWatcher> released = first;
  first.reset();
  follow_project_folder(state_, "p-b", root_b_.string(), app_);
  EXPECT_TRUE(released.expired());
  ASSERT_NE(current(), nullptr);
  EXPECT_EQ(current()->project_id(), "p-b");
  EXPECT_EQ(wait_for_process_resources(with_one_watcher()), with_one_watcher());
  write_file(root_b_ / ".env");
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_EQ(app_.emitted_events()[0].payload_json, R"({"project_id":"p-b"})");

  // A root that is gone: the old watcher is released all the same.
  follow_project_folder(state_, "p-gone", (dir_ / "gone").string(), app_);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(wait_for_process_resources(baseline_), baseline_);
}

TEST_F(FollowProjectFolder, APoisonedSlotIsLeftAsItIs) {
  try {
    auto slot = state_.project_watcher.lock();
    throw std::runtime_error("stop while holding the watcher lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_.project_watcher.poisoned());
  follow_project_folder(state_, "p-a", root_a_.string(), app_);
  EXPECT_EQ(current_process_resources(), baseline_);
}

}  // namespace
}  // namespace keyloft
