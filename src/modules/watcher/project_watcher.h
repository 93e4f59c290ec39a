// The folder watcher of the open project: while the user looks at a
// project, its folder is watched and the interface is told with the event
// `project-changed` when something below it whose name contains ".env" is
// created, changed or removed, at most once per 500 ms, so that it can
// rescan. There is one watcher at a time, in the `project_watcher` slot of
// AppState, following the project whose detail was loaded last.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "modules/watcher/event_channel.h"
#include "platform/folder_watcher.h"
#include "shared/app_error.h"

namespace keyloft {

class AppHandle;
class AppState;

// The event the interface is sent, and its payload {"project_id": ...}.
inline constexpr std::string_view kProjectChangedEvent = "project-changed";
// Changes closer than this to the last emitted event are dropped.
inline constexpr std::chrono::milliseconds kProjectChangeInterval{500};

// Whether `event` is one the interface hears of: a creation, change or
// removal with a path whose last component is a plain name, valid UTF-8,
// containing ".env" (case-sensitive: ".envrc" and "prod.env" count, ".ENV"
// does not).
bool is_project_change(const FolderEvent& event);

// The fixed-interval throttle of the forwarding thread. It is not a trailing
// delay: a change inside the interval is dropped, never delivered later.
class ChangeThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // The last emit is taken to be 10 s before `start`, so the first change is
  // always let through.
  explicit ChangeThrottle(Clock::time_point start);

  // Whether more than kProjectChangeInterval passed between the last emit
  // and `now` (a `now` before the last emit counts as no time passed).
  bool due(Clock::time_point now) const;
  // Records an emit at `now`.
  void record_emit(Clock::time_point now) { last_emit_ = now; }

 private:
  Clock::time_point last_emit_;
};

// The body of the forwarding thread: receives folder events until every
// sender is gone, and emits `project-changed` with `project_id` through
// `app` for each one that is_project_change() accepts and the throttle lets
// through. `clock` is read on each accepted change (a parameter so tests
// can stand in for the monotonic clock). Takes no lock of AppState.
void forward_project_changes(
    AppHandle& app, std::string project_id, ChannelReceiver<FolderEvent> events,
    std::function<ChangeThrottle::Clock::time_point()> clock = ChangeThrottle::Clock::now);

// The content of the `project_watcher` slot: a folder watcher on a
// project's root and the forwarding thread that filters its events.
class ProjectWatcher {
 public:
  // Watches `root` recursively and starts the forwarding thread, which
  // emits through `app`; `app` must outlive the watcher. The folders below
  // the root are watched by the folder watcher's thread after this returns.
  // Fails with the folder watcher's error for the root, or Io when a thread
  // cannot be started.
  static Result<std::shared_ptr<ProjectWatcher>> start(AppHandle& app, std::string project_id,
                                                       const std::filesystem::path& root);

  // Stops the folder watcher, which closes the channel, and waits for the
  // forwarding thread to end, so neither thread outlives the watcher. An
  // emit in progress is finished first, so the host's emit must not wait for
  // the thread that releases the watcher.
  ~ProjectWatcher();
  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  const std::string& project_id() const { return project_id_; }
  // False once the folder watcher gave up (it could not watch the whole
  // tree); it then reports nothing more.
  bool watching() const { return !folder_watcher_->stopped(); }

 private:
  ProjectWatcher(std::string project_id, std::unique_ptr<FolderWatcher> folder_watcher,
                 std::thread forwarder);

  std::string project_id_;
  std::unique_ptr<FolderWatcher> folder_watcher_;
  std::thread forwarder_;
};

// Makes the one watcher of `state` follow the project `project_id` rooted
// at `root_path`: kept as it is when it already watches that project;
// otherwise the current watcher is released first, and a new one started
// when the root can be read. Reports nothing: any failure leaves the slot
// empty (or unchanged when its lock is poisoned), and a watcher that gave
// up later counts as none. The caller holds the database lock, which is
// taken before the watcher lock; the tree below the root is walked after
// both are given back.
void follow_project_folder(AppState& state, std::string_view project_id, const std::string& root_path,
                           AppHandle& app);

}  // namespace keyloft
