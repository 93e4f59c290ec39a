#include "modules/watcher/project_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "shared/app_state.h"
#include "support/deep_folders.h"
#include "support/held_threads.h"
#include "support/inotify_queue.h"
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
      {{K::Overflow, {"/p"}}, true},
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

// The monotonic clock stepped from event to event: the events queued in the
// channel arrive at `arrivals` (offsets from the start, one an event, in
// order); a wait that no arrival ends comes to its deadline, and after the
// last arrival the quiet lasts for ever (a wait without a deadline then finds
// the channel closed). The forwarding loop itself runs, on this time.
class SteppedClock final : public ForwardingClock {
 public:
  explicit SteppedClock(std::vector<std::chrono::milliseconds> arrivals) : arrivals_(std::move(arrivals)) {}

  Clock::time_point now() override { return now_; }
  TimedReceive<FolderEvent> next_event(ChannelReceiver<FolderEvent>& events,
                                       std::optional<Clock::time_point> deadline) override {
    if (next_ < arrivals_.size() && (!deadline || start_ + arrivals_[next_] <= *deadline)) {
      now_ = std::max(now_, start_ + arrivals_[next_++]);
      // Queued already: taken at once, whatever the deadline.
      return events.receive_until(Clock::now());
    }
    if (!deadline) return events.receive_until(Clock::now());
    now_ = std::max(now_, *deadline);
    return {ReceiveOutcome::TimedOut, std::nullopt};
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

 private:
  const Clock::time_point start_ = Clock::now();
  Clock::time_point now_ = start_;
  std::vector<std::chrono::milliseconds> arrivals_;
  std::size_t next_ = 0;
};

// A host that notes the stepped time of each emit.
class SteppedAppHandle : public TestAppHandle {
 public:
  SteppedAppHandle(const fs::path& data, const SteppedClock& clock) : TestAppHandle(data), clock_(clock) {}
  void emit(const std::string& event, const std::string& payload_json) override {
    times_.push_back(clock_.elapsed());
    TestAppHandle::emit(event, payload_json);
  }
  const std::vector<std::chrono::milliseconds>& times() const { return times_; }

 private:
  const SteppedClock& clock_;
  std::vector<std::chrono::milliseconds> times_;
};

// The emits (offsets from the start) that forward_project_changes gives for
// changes of an env file at `changes` (offsets from the start, in order).
std::vector<std::chrono::milliseconds> emits_for_changes_at(
    const std::vector<std::chrono::milliseconds>& changes) {
  const TempDir dir;
  SteppedClock clock(changes);
  SteppedAppHandle app(dir / "data", clock);
  auto [sender, receiver] = make_channel<FolderEvent>();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_TRUE(sender.send(FolderEvent{FolderEventKind::Modify, {"/p/.env"}}));
  }
  { auto closed = std::move(sender); }
  forward_project_changes(app, "p-1", std::move(receiver), clock);
  return app.times();
}

std::vector<std::chrono::milliseconds> every(std::chrono::milliseconds step,
                                             std::chrono::milliseconds until) {
  std::vector<std::chrono::milliseconds> changes;
  for (std::chrono::milliseconds at{0}; at <= until; at += step) changes.push_back(at);
  return changes;
}

// Each emit waits for the rest of its save: kSaveSettle (20 ms) with no
// further event, at most kSaveSettleLimit (100 ms) after the change.
TEST(ChangeThrottle, HoldsChangesInsideTheIntervalForOneEmitAtItsEnd) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<ms> changes;
    std::vector<ms> emits;
  };
  const std::vector<Case> cases = {
      {"a single change", {0ms}, {20ms}},
      {"the events of one save, 5 ms apart", every(5ms, 50ms), {70ms}},
      {"events never 20 ms apart: the settle limit", every(10ms, 300ms), {100ms, 600ms}},
      {"a second save 150 ms later", {0ms, 150ms}, {20ms, 520ms}},
      {"two held changes share one emit", {0ms, 150ms, 300ms}, {20ms, 520ms}},
      {"a change after a quiet spell", {0ms, 600ms}, {20ms, 620ms}},
      {"a change right after a held emit", {0ms, 150ms, 700ms}, {20ms, 520ms, 1020ms}},
      {"twenty changes over two seconds", every(100ms, 1900ms), {20ms, 520ms, 1020ms, 1520ms, 2020ms}},
  };
  for (const Case& c : cases) {
    const std::vector<ms> emits = emits_for_changes_at(c.changes);
    EXPECT_EQ(emits, c.emits) << c.what;
    // Every burst ends with an emit no earlier than its last change.
    ASSERT_FALSE(emits.empty()) << c.what;
    EXPECT_GE(emits.back(), c.changes.back()) << c.what;
  }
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

// The monotonic clock's waits with another reading of the time.
class ReadingClock final : public ForwardingClock {
 public:
  explicit ReadingClock(std::function<Clock::time_point()> read) : read_(std::move(read)) {}
  Clock::time_point now() override { return read_(); }
  TimedReceive<FolderEvent> next_event(ChannelReceiver<FolderEvent>& events,
                                       std::optional<Clock::time_point> deadline) override {
    return monotonic_forwarding_clock().next_event(events, deadline);
  }

 private:
  std::function<Clock::time_point()> read_;
};

class ForwardProjectChanges : public ::testing::Test {
 protected:
  // Queues `events`, closes the channel and runs the forwarder to its end on
  // this thread with the time `clock` reads.
  void forward(const std::vector<FolderEvent>& events, std::function<Clock::time_point()> clock) {
    auto [sender, receiver] = make_channel<FolderEvent>();
    for (const FolderEvent& event : events) ASSERT_TRUE(sender.send(event));
    { auto closed = std::move(sender); }
    ReadingClock reading(std::move(clock));
    forward_project_changes(app_, "p-1", std::move(receiver), reading);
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
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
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
  Clock::time_point first;
  Clock::time_point last;
  for (int i = 0; i < kChanges; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    last = change();
    if (i == 0) first = last;
  }
  EXPECT_TRUE(app_.wait_for_emit_from(last, 10s));
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  close();
  const std::vector<Clock::time_point> emitted = app_.emit_times();
  ASSERT_FALSE(emitted.empty());
  EXPECT_GE(emitted.back(), last);
  // Changes 100 ms apart share emits: the throttle decides on no two emits
  // closer together than the interval, the first no earlier than the first
  // change, and each emit follows its decision, so however late any thread
  // ran, the emits are at most one an interval since the first change (how
  // many changes each shares, only the throttle's own test can say).
  EXPECT_GE(emitted.back() - first, static_cast<int>(emitted.size() - 1) * kProjectChangeInterval);
}

// A project folder as a scan stored it: ".env" and "web/.env.local", with
// the hashes of their content.
class StoredFolder {
 public:
  explicit StoredFolder(fs::path root) : root_(std::move(root)) {
    write_new(root_ / ".env", "A=1\n");
    write_new(root_ / "web" / ".env.local", "B=2\n");
  }
  static void write_new(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  std::vector<StoredEnvFile> stored() const {
    return {{".env", hash_content("A=1\n")}, {"web/.env.local", hash_content("B=2\n")}};
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Waits until the coarse clock that file times come from is past the status
// time of `path`: a watcher started afterwards takes what was written up to
// then as older than its start, and its first walk does not report it.
void wait_past_status_time_of(const fs::path& path) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  while (true) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec)) {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

TEST(FirstUnstoredChange, NamesTheFirstEnvFileThatDiffersFromWhatIsStored) {
  using K = FolderEventKind;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::optional<FolderEvent> told;  // paths relative to the root
    std::function<void(std::vector<StoredEnvFile>&)> stored_change = nullptr;
  };
  const std::vector<Case> cases = {
      {"as stored", [](const fs::path&) {}, std::nullopt},
      {"other content", [](const fs::path& r) { StoredFolder::write_new(r / ".env", "A=2\n"); },
       FolderEvent{K::Modify, {".env"}}},
      {"same text, other line ending",
       [](const fs::path& r) { StoredFolder::write_new(r / ".env", "A=1\r\n"); },
       FolderEvent{K::Modify, {".env"}}},
      {"written again as it was", [](const fs::path& r) { StoredFolder::write_new(r / ".env", "A=1\n"); },
       std::nullopt},
      {"gone", [](const fs::path& r) { fs::remove(r / "web" / ".env.local"); },
       FolderEvent{K::Remove, {"web/.env.local"}}},
      {"new beside a stored one",
       [](const fs::path& r) { StoredFolder::write_new(r / "web" / ".env.test", "C=3\n"); },
       FolderEvent{K::Create, {"web/.env.test"}}},
      // What a scan never stores is no difference, however the watcher names it.
      {"not found by a scan",
       [](const fs::path& r) {
         StoredFolder::write_new(r / "node_modules" / "pkg" / ".env", "D=4\n");
         StoredFolder::write_new(r / ".envrc", "D=4\n");
         StoredFolder::write_new(r / "prod.env", "D=4\n");
         StoredFolder::write_new(r / "notes.txt", "D=4\n");
       },
       std::nullopt},
      // As a bundle stores them: what stands there is not known to be stored.
      {"no hash known, file there", [](const fs::path&) {}, FolderEvent{K::Modify, {".env"}},
       [](std::vector<StoredEnvFile>& stored) { stored[0].file_hash.clear(); }},
      // Never on disk, so not gone from it: it stays as the bundle stored it.
      {"no hash known, file gone", [](const fs::path& r) { fs::remove(r / "web" / ".env.local"); },
       std::nullopt, [](std::vector<StoredEnvFile>& stored) { stored[1].file_hash.clear(); }},
      // A rescan could not take it in either.
      {"a file a scan cannot read",
       [](const fs::path& r) { StoredFolder::write_new(r / ".env", "A=\xff\n"); }, std::nullopt},
  };
  const TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const StoredFolder folder(dir / std::to_string(n++));
    c.change(folder.root());
    std::vector<StoredEnvFile> stored = folder.stored();
    if (c.stored_change) c.stored_change(stored);
    std::optional<FolderEvent> told = first_unstored_change(folder.root(), stored);
    if (c.told) {
      ASSERT_TRUE(told.has_value()) << c.what;
      EXPECT_EQ(told->kind, c.told->kind) << c.what;
      ASSERT_EQ(told->paths.size(), 1u) << c.what;
      EXPECT_EQ(told->paths[0], folder.root() / c.told->paths[0]) << c.what;
      // Told as a change the watcher hands on.
      EXPECT_TRUE(is_project_change(*told)) << c.what;
    } else {
      EXPECT_EQ(told, std::nullopt) << c.what << ": " << (told ? told->paths[0].string() : "");
    }
  }
}

// A watcher that starts compares the folder with what is stored, once its
// first walk is done: each difference is told with one event, at once; a
// folder as stored tells nothing. Each case has a watcher and a host of its
// own, all running together.
TEST(ProjectWatcherStart, TellsOnceWhatChangedWhileNobodyWatched) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"changed", [](const fs::path& r) { StoredFolder::write_new(r / ".env", "A=2\n"); }, 1},
      {"gone", [](const fs::path& r) { fs::remove(r / "web" / ".env.local"); }, 1},
      {"new", [](const fs::path& r) { StoredFolder::write_new(r / "web" / ".env.test", "C=3\n"); }, 1},
      {"as stored", [](const fs::path&) {}, 0},
  };
  const TempDir dir;
  std::vector<StoredFolder> folders;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    folders.emplace_back(dir / ("p" + std::to_string(i)));
    cases[i].change(folders.back().root());
  }
  StoredFolder::write_new(dir / "written-last", "");
  wait_past_status_time_of(dir / "written-last");
  std::vector<std::unique_ptr<TestAppHandle>> apps;
  std::vector<std::shared_ptr<ProjectWatcher>> watchers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    apps.push_back(std::make_unique<TestAppHandle>(dir / ("data" + std::to_string(i))));
    Result<std::shared_ptr<ProjectWatcher>> started =
        ProjectWatcher::start(*apps[i], "p-" + std::to_string(i), folders[i].root(), folders[i].stored());
    ASSERT_TRUE(started.ok()) << started.error().display();
    watchers.push_back(std::move(started).value());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(watchers[i]->wait_for_first_walk(10s)) << cases[i].what;
    if (cases[i].events > 0) {
      EXPECT_TRUE(apps[i]->wait_for_emitted(cases[i].events, 10s)) << cases[i].what;
    }
  }
  // Long enough for an event more, held by the throttle, to come.
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::vector<TestAppHandle::EmittedEvent> emitted = apps[i]->emitted_events();
    EXPECT_EQ(emitted.size(), cases[i].events) << cases[i].what;
    for (const TestAppHandle::EmittedEvent& event : emitted) {
      EXPECT_EQ(event.payload_json, R"({"project_id":"p-)" + std::to_string(i) + R"("})") << cases[i].what;
    }
  }
  watchers.clear();
}

// The comparison reads every env file of the tree; releasing the watcher
// while it does ends it with the watcher's threads. How soon is measured on
// a tree of 100,000 files in the benchmarks; the deadline here only keeps a
// release that never returns from hanging the run.
TEST(ProjectWatcherRelease, StopsTheWatcherWhileTheComparisonWalksTheTree) {
  constexpr int kFolders = 10;
  constexpr int kFilesPerFolder = 100;
  const TempDir dir;
  const fs::path root = dir / "p";
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path at = root / ("f" + std::to_string(folder));
    fs::create_directories(at);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::ofstream(at / (".env." + std::to_string(file)), std::ios::binary) << "A=1\n";
    }
  }
  const ProcessResources before = current_process_resources();
  // Shared with the releasing thread, so that nothing it uses goes with
  // this test should the release never return.
  auto app = std::make_shared<TestAppHandle>(dir / "data");
  Result<std::shared_ptr<ProjectWatcher>> started = ProjectWatcher::start(*app, "p-1", root, {});
  ASSERT_TRUE(started.ok()) << started.error().display();
  std::shared_ptr<ProjectWatcher> watcher = std::move(started).value();
  ASSERT_TRUE(watcher->wait_for_first_walk(60s));
  // The comparison starts now; nothing of the tree is stored.
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> release_returned = released->get_future();
  std::thread([watcher = std::move(watcher), app, released]() mutable {
    watcher.reset();
    released->set_value();
  }).detach();
  ASSERT_EQ(release_returned.wait_for(60s), std::future_status::ready) << "the release did not return";
  EXPECT_EQ(wait_for_process_resources(before), before);
}

// Events lost in an overflow of the kernel's queue may have been changes of
// env files: the overflow is told as one change, once the tree is watched
// again. The watcher's threads are held while more files change than the
// kernel queues, so that its queue overflows as behind a reader that falls
// behind.
TEST(ProjectWatcherOverflow, IsToldAsOneChangeOfTheProject) {
  const long limit = inotify_queue_limit();
  if (limit <= 0 || limit > kMostQueuedEventsToFill) GTEST_SKIP() << "inotify queue limit " << limit;
  const TempDir dir;
  const StoredFolder folder(dir / "p");
  wait_past_status_time_of(folder.root() / "web" / ".env.local");
  TestAppHandle app(dir / "data");
  const std::set<pid_t> before = HeldThreads::current_threads();
  Result<std::shared_ptr<ProjectWatcher>> started =
      ProjectWatcher::start(app, "p-1", folder.root(), folder.stored());
  ASSERT_TRUE(started.ok()) << started.error().display();
  ASSERT_TRUE(started.value()->wait_for_comparison(10s));
  {
    const HeldThreads held(before, 10s);
    // The folder watcher's reader and the forwarding thread.
    ASSERT_EQ(held.count(), 2u);
    // No env file: only the overflow that their events are lost in can tell.
    ASSERT_TRUE(write_past_inotify_queue(folder.root(), limit));
  }
  ASSERT_TRUE(app.wait_for_emitted(1, 10s));
  std::this_thread::sleep_for(3 * kProjectChangeInterval);
  started.value().reset();
  const std::vector<TestAppHandle::EmittedEvent> emitted = app.emitted_events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload_json, R"({"project_id":"p-1"})");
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
  TimedAppHandle app_{dir_ / "data"};
  AppState state_{nullptr};
  const fs::path root_a_ = dir_ / "a";
  const fs::path root_b_ = dir_ / "b";
  ProcessResources baseline_;
};

// The folder is empty as stored; the write comes after the comparison, so
// only the watches can tell it.
TEST_F(FollowProjectFolder, EmitsProjectChangedForTheWatchedProject) {
  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
  ASSERT_NE(current(), nullptr);
  ASSERT_TRUE(current()->wait_for_comparison(10s));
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
  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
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
    follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
    failed = current();
    ASSERT_NE(failed, nullptr);
    for (int waited = 0; waited < 100 && failed->watching(); ++waited) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(failed->watching());
  }
  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
  ASSERT_NE(current(), nullptr);
  EXPECT_NE(current(), failed);
  ASSERT_TRUE(current()->wait_for_comparison(10s));
  ASSERT_TRUE(chain.write(DeepFolderChain::kLevels, ".env", "A=1\n"));
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_TRUE(current()->watching());
}

TEST_F(FollowProjectFolder, KeepsTheSameProjectReplacesAnotherAndReleasesEverything) {
  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
  std::shared_ptr<ProjectWatcher> first = current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->project_id(), "p-a");
  EXPECT_EQ(current_process_resources(), with_one_watcher());

  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
  EXPECT_EQ(current(), first);
  EXPECT_EQ(current_process_resources(), with_one_watcher());

  std::weak_ptr<ProjectWatcher> released = first;
  first.reset();
  follow_project_folder(state_, "p-b", root_b_.string(), {}, app_);
  EXPECT_TRUE(released.expired());
  ASSERT_NE(current(), nullptr);
  EXPECT_EQ(current()->project_id(), "p-b");
  EXPECT_EQ(wait_for_process_resources(with_one_watcher()), with_one_watcher());
  ASSERT_TRUE(current()->wait_for_comparison(10s));
  write_file(root_b_ / ".env");
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  EXPECT_EQ(app_.emitted_events()[0].payload_json, R"({"project_id":"p-b"})");

  // A root that is gone: the old watcher is released all the same.
  follow_project_folder(state_, "p-gone", (dir_ / "gone").string(), {}, app_);
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(wait_for_process_resources(baseline_), baseline_);
}

// A save made as the interface turns to another project may go with the
// released watcher, still held by the throttle (a held change is not told
// once the channel closes: see the forwarding tests above), or may have been
// told already, whichever the threads came to first; either way the next
// follow of the project finds it, since what is stored is still the save
// before it.
TEST_F(FollowProjectFolder, ASaveMadeAsTheWatcherIsReleasedIsToldByTheNextFollow) {
  const StoredFolder folder(root_a_);
  wait_past_status_time_of(root_a_ / "web" / ".env.local");
  follow_project_folder(state_, "p-a", root_a_.string(), folder.stored(), app_);
  ASSERT_NE(current(), nullptr);
  ASSERT_TRUE(current()->wait_for_comparison(10s));
  StoredFolder::write_new(root_a_ / ".env", "A=2\n");
  ASSERT_TRUE(app_.wait_for_emitted(1, 10s));
  StoredFolder::write_new(root_a_ / ".env", "A=3\n");
  follow_project_folder(state_, "p-b", root_b_.string(), {}, app_);

  // The interface took the first save in with a rescan.
  std::vector<StoredEnvFile> stored = folder.stored();
  stored[0].file_hash = hash_content("A=2\n");
  const std::size_t before = app_.emitted_events().size();
  follow_project_folder(state_, "p-a", root_a_.string(), stored, app_);
  ASSERT_TRUE(app_.wait_for_emitted(before + 1, 10s));
  EXPECT_EQ(app_.emitted_events().back().payload_json, R"({"project_id":"p-a"})");
}

TEST_F(FollowProjectFolder, APoisonedSlotIsLeftAsItIs) {
  try {
    auto slot = state_.project_watcher.lock();
    throw std::runtime_error("stop while holding the watcher lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_.project_watcher.poisoned());
  follow_project_folder(state_, "p-a", root_a_.string(), {}, app_);
  EXPECT_EQ(current_process_resources(), baseline_);
}

}  // namespace
}  // namespace keyloft
