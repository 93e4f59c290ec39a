#include "platform/folder_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/deep_folders.h"
#include "support/inotify_queue.h"
#include "support/process_resources.h"
#include "support/small_stack_thread.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kEventTimeout = 10s;

void write_file(const fs::path& path, const std::string& content = "x\n") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Everything a watcher reported, in order. The handler can be held back to
// let the kernel's queue fill up.
class EventLog {
 public:
  FolderEventHandler handler() {
    return [this](Result<FolderEvent> event) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return !held_; });
      if (event.ok()) {
        // The index keeps each wait cheap when thousands of events arrive.
        for (const fs::path& path : event->paths) seen_.emplace(event->kind, path.native());
        events_.push_back(std::move(event).value());
      } else {
        ++errors_;
      }
      changed_.notify_all();
    };
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  bool wait_for(FolderEventKind kind, const fs::path& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventTimeout, [&] { return seen_locked(kind, path); });
  }
  bool seen(FolderEventKind kind, const fs::path& path) {
    std::lock_guard lock(mutex_);
    return seen_locked(kind, path);
  }
  // Whether any event names `path` or something below it.
  bool mentions(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (const FolderEvent& event : events_) {
      for (const fs::path& seen_path : event.paths) {
        const std::string text = seen_path.native();
        if (text == path.native() || text.starts_with(path.native() + "/")) return true;
      }
    }
    return false;
  }
  int errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // The failures reported, once there are `count` of them or the wait ends.
  int wait_for_errors(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kEventTimeout, [&] { return errors_ >= count; });
    return errors_;
  }

 private:
  bool seen_locked(FolderEventKind kind, const fs::path& path) const {
    return seen_.count({kind, path.native()}) != 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<FolderEvent> events_;
  std::set<std::pair<FolderEventKind, std::string>> seen_;
  int errors_ = 0;
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a" / "b" / "c");
    fs::create_directories(root_ / "node_modules" / "pkg");
    fs::create_directories(outside_);
    write_file(root_ / ".env", "A=1\n");
    write_file(root_ / "file.txt");
  }

  void start() {
    Result<std::unique_ptr<FolderWatcher>> started = FolderWatcher::start(root_, log_.handler());
    ASSERT_TRUE(started.ok()) << started.error().display();
    watcher_ = std::move(started).value();
  }

  // A change made after the ones under test, whose event therefore comes
  // after any event they caused.
  void expect_marker(const std::string& name = "marker") {
    write_file(root_ / name);
    ASSERT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / name));
  }

  TempDir dir_;
  const fs::path root_ = dir_ / "root";
  const fs::path outside_ = dir_ / "outside";
  EventLog log_;  // outlives the watcher, whose thread calls it
  std::unique_ptr<FolderWatcher> watcher_;
};

TEST_F(FolderWatcherTest, ReportsChangesAnywhereInTheTreeIncludingSkippedFolders) {
  start();
  EXPECT_EQ(watcher_->watch_count(), 6u);  // root, a, a/b, a/b/c, node_modules, node_modules/pkg

  struct Case {
    std::function<void()> change;
    std::vector<FolderEvent> expected;
  };
  const std::vector<Case> cases = {
      {[&] { write_file(root_ / "new.txt"); }, {{FolderEventKind::Create, {root_ / "new.txt"}}}},
      {[&] { write_file(root_ / ".env", "B=2\n"); }, {{FolderEventKind::Modify, {root_ / ".env"}}}},
      {[&] { write_file(root_ / "a/b/c/.env.local"); },
       {{FolderEventKind::Create, {root_ / "a/b/c/.env.local"}}}},
      {[&] { write_file(root_ / "node_modules/pkg/.env"); },
       {{FolderEventKind::Create, {root_ / "node_modules/pkg/.env"}}}},
      {[&] { fs::permissions(root_ / "file.txt", fs::perms::owner_read | fs::perms::owner_write); },
       {{FolderEventKind::Modify, {root_ / "file.txt"}}}},
      {[&] { fs::rename(root_ / "file.txt", root_ / "renamed.txt"); },
       {{FolderEventKind::Remove, {root_ / "file.txt"}}, {FolderEventKind::Create, {root_ / "renamed.txt"}}}},
      {[&] { fs::remove(root_ / ".env"); }, {{FolderEventKind::Remove, {root_ / ".env"}}}},
      {[&] { fs::remove_all(root_ / "a"); }, {{FolderEventKind::Remove, {root_ / "a"}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].change();
    for (const FolderEvent& expected : cases[i].expected) {
      EXPECT_TRUE(log_.wait_for(expected.kind, expected.paths[0]))
          << "case " << i << ": " << expected.paths[0];
    }
  }
  expect_marker();
  EXPECT_EQ(watcher_->watch_count(), 3u);  // a and below were removed
  EXPECT_EQ(log_.errors(), 0);
}

TEST_F(FolderWatcherTest, NewFoldersAreWatchedAndScannedAtOnce) {
  start();
  // Made faster than the watcher can add its watches: the scan of the new
  // folder finds what its watch missed.
  fs::create_directories(root_ / "new/sub");
  write_file(root_ / "new/sub/.env");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "new"));
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "new/sub/.env"));

  write_file(root_ / "new/sub/later.env");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "new/sub/later.env"));
  EXPECT_EQ(watcher_->watch_count(), 8u);
}

TEST_F(FolderWatcherTest, FollowsFoldersMovedInOutAndWithin) {
  fs::create_directories(root_ / "leaving");
  fs::create_directories(root_ / "d1");
  fs::create_directories(outside_ / "incoming/deep");
  write_file(outside_ / "incoming/deep/.env");
  start();

  fs::rename(root_ / "leaving", outside_ / "left");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Remove, root_ / "leaving"));
  write_file(outside_ / "left/after-move.env");

  fs::rename(outside_ / "incoming", root_ / "incoming");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "incoming"));
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "incoming/deep/.env"));
  write_file(root_ / "incoming/deep/later");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "incoming/deep/later"));

  fs::rename(root_ / "d1", root_ / "d2");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Remove, root_ / "d1"));
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "d2"));
  write_file(root_ / "d2/inside");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "d2/inside"));

  expect_marker();
  EXPECT_FALSE(log_.mentions(root_ / "leaving/after-move.env"));
  EXPECT_FALSE(log_.mentions(root_ / "d1/inside"));
  // root, a, a/b, a/b/c, node_modules, node_modules/pkg, incoming, incoming/deep, d2
  EXPECT_EQ(watcher_->watch_count(), 9u);
}

TEST_F(FolderWatcherTest, WatchesAChainOfFoldersLongerThanThePathLimit) {
  DeepFolderChain chain(root_);
  start();
  EXPECT_GE(watcher_->watch_count(), static_cast<std::size_t>(DeepFolderChain::kLevels));
  ASSERT_TRUE(chain.write(DeepFolderChain::kLevels, ".env", "A=1\n"));
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, chain.path(DeepFolderChain::kLevels) / ".env"));
  // A folder that appears at the bottom is watched too.
  ASSERT_TRUE(chain.extend());
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, chain.path(DeepFolderChain::kLevels + 1)));
  ASSERT_TRUE(chain.write(DeepFolderChain::kLevels + 1, ".env", "B=2\n"));
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, chain.path(DeepFolderChain::kLevels + 1) / ".env"));
  EXPECT_EQ(log_.errors(), 0);
}

// Far deeper than a walk that took a call frame per folder could go on any
// thread. Where the system grants fewer watches than there are folders, the
// start is refused with the system's text instead.
TEST_F(FolderWatcherTest, WatchesAChainOf100000FoldersFromAnyThread) {
  const FolderChain chain(root_, 100'000);
  ASSERT_TRUE(chain.make());
  std::ifstream limit_file("/proc/sys/fs/inotify/max_user_watches");
  long limit = 0;
  limit_file >> limit;
  const bool fits = limit > chain.levels() + 1000;

  // Far fewer than the folders, or the 1,024 a desktop session gives.
  const DescriptorLimit few_descriptors(256);
  int round = 0;
  const auto watch_and_see_the_bottom = [&] {
    Result<std::unique_ptr<FolderWatcher>> started = FolderWatcher::start(root_, log_.handler());
    if (!fits) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().display(), "io error: No space left on device (os error 28)");
      return;
    }
    ASSERT_TRUE(started.ok()) << started.error().display();
    EXPECT_GE(started.value()->watch_count(), static_cast<std::size_t>(chain.levels()) + 1);
    const std::string name = ".env." + std::to_string(++round);
    ASSERT_TRUE(chain.write(chain.levels(), name, "A=1\n"));
    EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, chain.path(chain.levels()) / name));
  };
  {
    SCOPED_TRACE("main thread");
    watch_and_see_the_bottom();
  }
  {
    SCOPED_TRACE("thread with a small stack");
    ASSERT_TRUE(run_on_thread_with_stack(kSmallThreadStackBytes, watch_and_see_the_bottom));
  }
  EXPECT_EQ(log_.errors(), 0);
}

TEST_F(FolderWatcherTest, LinksAreReportedButNotFollowed) {
  fs::create_directories(outside_ / "target");
  fs::create_directory_symlink(outside_ / "target", root_ / "link");
  start();
  EXPECT_EQ(watcher_->watch_count(), 6u);

  fs::create_directory_symlink(outside_ / "target", root_ / "later-link");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "later-link"));
  write_file(outside_ / "target/.env");
  expect_marker();
  EXPECT_FALSE(log_.mentions(root_ / "link"));
  EXPECT_FALSE(log_.mentions(root_ / "later-link/.env"));
  EXPECT_EQ(watcher_->watch_count(), 6u);
}

TEST_F(FolderWatcherTest, StartFailsForARootThatIsNotAFolder) {
  struct Case {
    fs::path root;
    std::string error;
  };
  for (const Case& c : {Case{root_ / "missing", "io error: No such file or directory (os error 2)"},
                        Case{root_ / "file.txt", "io error: Not a directory (os error 20)"}}) {
    const ProcessResources before = current_process_resources();
    Result<std::unique_ptr<FolderWatcher>> started = FolderWatcher::start(c.root, log_.handler());
    ASSERT_FALSE(started.ok()) << c.root;
    EXPECT_EQ(started.error().display(), c.error);
    EXPECT_EQ(current_process_resources(), before);
  }
}

TEST_F(FolderWatcherTest, ReleaseStopsTheReaderAndClosesTheInstance) {
  const ProcessResources before = current_process_resources();
  auto held_by_handler = std::make_shared<int>(0);
  {
    Result<std::unique_ptr<FolderWatcher>> started =
        FolderWatcher::start(root_, [held_by_handler](Result<FolderEvent>) {});
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(current_process_resources(), (ProcessResources{before.threads + 1, before.inotify_fds + 1}));
    EXPECT_EQ(held_by_handler.use_count(), 2);
  }
  EXPECT_EQ(wait_for_process_resources(before), before);
  EXPECT_EQ(held_by_handler.use_count(), 1);
}

// With the first walk on the reader thread, start() returns once the root
// is watched; what changes before the walk reaches a folder is reported
// when it does, and what changes after is reported by the folder's watch.
TEST_F(FolderWatcherTest, AFirstWalkOnTheReaderThreadMissesNoChangeAfterTheStart) {
  // Enough folders that the walk is still going when the changes are made.
  constexpr int kFolders = 3000;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(root_ / "node_modules" / ("p" + std::to_string(i)));
  }
  const fs::path deep = root_ / "node_modules" / ("p" + std::to_string(kFolders - 1));
  write_file(deep / ".env.old", "A=1\n");
  write_file(deep / ".env.gone", "A=1\n");
  write_file(root_ / "a/b/c/.env", "A=1\n");

  Result<std::unique_ptr<FolderWatcher>> started =
      FolderWatcher::start(root_, log_.handler(), FolderWatcher::FirstWalk::OnReaderThread);
  ASSERT_TRUE(started.ok()) << started.error().display();
  watcher_ = std::move(started).value();
  write_file(root_ / ".env", "B=2\n");
  write_file(deep / ".env.new");
  write_file(deep / ".env.old", "B=2\n");
  fs::remove(deep / ".env.gone");
  write_file(root_ / "a/b/c/.env", "B=2\n");

  EXPECT_TRUE(log_.wait_for(FolderEventKind::Modify, root_ / ".env"));
  // Whichever came first, the walk or the change: a new file is seen as
  // created by its watch or as changed by the walk; a removal the walk came
  // too late for is told as its folder's lost change.
  using Ways = std::initializer_list<std::pair<FolderEventKind, fs::path>>;
  const auto reported = [&](const fs::path& path, Ways ways) {
    for (int waited = 0; waited < 100; ++waited) {
      for (const auto& [kind, way] : ways) {
        if (log_.seen(kind, way)) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "nothing reported for " << path;
    return false;
  };
  reported(deep / ".env.new",
           {{FolderEventKind::Create, deep / ".env.new"}, {FolderEventKind::Modify, deep / ".env.new"}});
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Modify, deep / ".env.old"));
  reported(deep / ".env.gone",
           {{FolderEventKind::Remove, deep / ".env.gone"}, {FolderEventKind::Other, deep}});
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Modify, root_ / "a/b/c/.env"));

  ASSERT_TRUE(watcher_->wait_for_first_walk(kEventTimeout));
  // root, a, a/b, a/b/c, node_modules, node_modules/pkg and the packages
  EXPECT_EQ(watcher_->watch_count(), 6u + kFolders);
  EXPECT_FALSE(watcher_->stopped());
  write_file(deep / ".env.later");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, deep / ".env.later"));
  EXPECT_EQ(log_.errors(), 0);
}

// A walk that cannot go on (here: no descriptor left for the next folder)
// fails the start when it comes first, and otherwise reaches the handler
// and leaves the watcher watching nothing.
TEST_F(FolderWatcherTest, AFailedFirstWalkFailsTheStartOrStopsTheWatcher) {
  DeepFolderChain chain(root_);
  std::size_t open_descriptors = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open_descriptors;
  // The start's own three (inotify, its stop signal, the root) and a few
  // folders more, far fewer than the chain's levels.
  const DescriptorLimit few(open_descriptors + 6);

  Result<std::unique_ptr<FolderWatcher>> before = FolderWatcher::start(root_, log_.handler());
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().display(), "io error: Too many open files (os error 24)");

  Result<std::unique_ptr<FolderWatcher>> started =
      FolderWatcher::start(root_, log_.handler(), FolderWatcher::FirstWalk::OnReaderThread);
  ASSERT_TRUE(started.ok()) << started.error().display();
  EXPECT_FALSE(started.value()->wait_for_first_walk(kEventTimeout));
  EXPECT_TRUE(started.value()->stopped());
  EXPECT_EQ(started.value()->watch_count(), 0u);
  // The reader thread reports the failure just after it marks the walk
  // failed, so on a busy machine the report may come a moment after the wait.
  EXPECT_EQ(log_.wait_for_errors(1), 1);
}

// While the handler is held back, more events happen than the kernel
// queues, and a folder is made whose creation is lost with them.
TEST_F(FolderWatcherTest, QueueOverflowIsReportedAsSuchAndTheTreeIsWatchedAgain) {
  const long limit = inotify_queue_limit();
  if (limit <= 0 || limit > kMostQueuedEventsToFill) GTEST_SKIP() << "inotify queue limit " << limit;

  start();
  log_.hold();
  write_file(root_ / "first");  // the reader takes this one and waits in the handler
  ASSERT_TRUE(write_past_inotify_queue(root_, limit));
  fs::create_directories(root_ / "late");
  log_.release();

  EXPECT_TRUE(log_.wait_for(FolderEventKind::Overflow, root_));
  write_file(root_ / "late/.env");
  EXPECT_TRUE(log_.wait_for(FolderEventKind::Create, root_ / "late/.env"));
  EXPECT_EQ(log_.errors(), 0);
}

}  // namespace
}  // namespace keyloft
