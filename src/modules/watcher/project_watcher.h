// The folder watcher of the open project: while the user looks at a
// project, its folder is watched and the interface is told with the event
// `project-changed` when something below it whose name contains ".env" is
// created, changed or removed, at most once per 500 ms and always once more
// after the last change of a burst, so that it can rescan what the files
// finally hold. A watcher that starts compares the folder with what the
// workspace stored and tells a difference the same way, so that a change
// made while nobody watched (another project shown, the program closed) is
// taken in too. There is one watcher at a time, in the `project_watcher` slot
// of AppState, following the project whose detail was loaded last.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "modules/projects/rescan.h"
#include "modules/watcher/event_channel.h"
#include "platform/folder_watcher.h"
#include "shared/app_error.h"

namespace keyloft {

class AppHandle;
class AppState;

// The event the interface is sent, and its payload {"project_id": ...}.
inline constexpr std::string_view kProjectChangedEvent = "project-changed";
// No two events are emitted closer together than this; a change closer to
// the last event is held for the event at the end of the interval.
inline constexpr std::chrono::milliseconds kProjectChangeInterval{500};
// One save reaches the watcher as a few system events microseconds apart (a
// truncation, then the write; a creation, then the write). A change that is
// emitted waits until no further event came for kSaveSettle, at most
// kSaveSettleLimit after it, so that those events share its emit and the
// rescan it sets off reads the file as saved.
inline constexpr std::chrono::milliseconds kSaveSettle{20};
inline constexpr std::chrono::milliseconds kSaveSettleLimit{100};

// Whether `event` is one the interface hears of: a creation, change or
// removal with a path whose last component is a plain name, valid UTF-8,
// containing ".env" (case-sensitive: ".envrc" and "prod.env" count, ".ENV"
// does not), or an overflow of the kernel's queue, whatever its path.
bool is_project_change(const FolderEvent& event);

// The throttle of the forwarding thread. The first change after a quiet
// spell is emitted at once; a change inside the interval after an emit is
// held rather than dropped, and every change held in one interval shares one
// emit when that interval ends, so the last change of a burst is always told
// (a file saved twice in quick succession is rescanned as it was saved last).
class ChangeThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // The last emit is taken to be 10 s before `start`, so the first change is
  // always let through.
  explicit ChangeThrottle(Clock::time_point start);

  // Whether more than kProjectChangeInterval passed between the last emit
  // and `now` (a `now` before the last emit counts as no time passed).
  bool due(Clock::time_point now) const;
  // Records an emit at `now`; it tells of every change held so far.
  void record_emit(Clock::time_point now);
  // Takes a change seen at `now`: true when it is to be emitted at once (the
  // emit is then recorded), false when it is held.
  bool take_change(Clock::time_point now);
  // When the emit of the held changes falls due: the end of the interval
  // after the last emit. None while no change is held.
  std::optional<Clock::time_point> held_emit_due() const;

 private:
  Clock::time_point last_emit_;
  bool holding_ = false;
};

// The time of the forwarding thread: what it reads as now and how it waits
// for the next event. The thread runs on the monotonic clock; a test stands
// in a clock of its own, which may step its time from event to event.
class ForwardingClock {
 public:
  using Clock = ChangeThrottle::Clock;
  virtual ~ForwardingClock() = default;
  virtual Clock::time_point now() = 0;
  // The next event of `events` in send order, waiting for it no later than
  // `deadline` (without one, for as long as it takes); Closed once every
  // sender is gone and nothing is left to take.
  virtual TimedReceive<FolderEvent> next_event(ChannelReceiver<FolderEvent>& events,
                                               std::optional<Clock::time_point> deadline) = 0;
};

// The monotonic clock and the channel's own waits.
ForwardingClock& monotonic_forwarding_clock();

// The body of the forwarding thread: receives folder events until every
// sender is gone, and emits `project-changed` with `project_id` through
// `app` as the throttle says for the changes that is_project_change()
// accepts: once the save has settled (no further event for kSaveSettle, at
// most kSaveSettleLimit after the change), or when a held emit falls due
// with no event before it. A change still held when the channel closes is
// not told (see the body). All time is `clock`'s. Takes no lock of AppState.
void forward_project_changes(AppHandle& app, std::string project_id, ChannelReceiver<FolderEvent> events,
                             ForwardingClock& clock = monotonic_forwarding_clock());

// The first way in which the env files below `root` (those a scan finds)
// differ from `stored` by the one comparison (compare_project_folder), as the
// folder event that would have told it had the folder been watched: a stored
// file whose content has another hash or none known (Modify), a stored file
// read from disk that is gone (Remove; one a bundle brought, never on disk,
// is no change), an env file that is not stored (Create); each with the
// file's full path. None when the folder holds what is stored, when
// `stop` turned true before the walk ended, and for a folder that cannot be
// scanned: a rescan could not take it in either. Keeps nothing of the
// files' content.
std::optional<FolderEvent> first_unstored_change(const std::filesystem::path& root,
                                                 const std::vector<StoredEnvFile>& stored,
                                                 const std::atomic<bool>* stop = nullptr);

// The content of the `project_watcher` slot: a folder watcher on a
// project's root and the forwarding thread that filters its events.
class ProjectWatcher {
 public:
  // Watches `root` recursively and starts the forwarding thread, which
  // emits through `app`; `app` must outlive the watcher. The folders below
  // the root are watched by the folder watcher's thread after this returns;
  // once they all are, that thread compares the folder with `stored` (what
  // the workspace holds of the project) and hands the first difference to
  // the forwarding thread as a change, so that what changed while nobody
  // watched is told like a change seen; releasing the watcher ends that walk
  // at its next entry. Fails with the folder watcher's error for the root,
  // or Io when a thread cannot be started.
  static Result<std::shared_ptr<ProjectWatcher>> start(AppHandle& app, std::string project_id,
                                                       const std::filesystem::path& root,
                                                       std::vector<StoredEnvFile> stored);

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
  // Waits at most `timeout` for every folder to be watched: true once they
  // are. The comparison with what is stored follows, before any change seen
  // from then on is handed to the forwarding thread.
  bool wait_for_first_walk(std::chrono::milliseconds timeout) const {
    return folder_watcher_->wait_for_first_walk(timeout);
  }
  // Waits at most `timeout` for the comparison with what is stored to end
  // (or to be given up, with a failed walk): true once it did. A change made
  // after it is seen by the watches alone.
  bool wait_for_comparison(std::chrono::milliseconds timeout) const {
    return compared_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  ProjectWatcher(std::string project_id, std::unique_ptr<FolderWatcher> folder_watcher, std::thread forwarder,
                 std::shared_future<void> compared);

  std::string project_id_;
  std::shared_future<void> compared_;
  std::unique_ptr<FolderWatcher> folder_watcher_;
  std::thread forwarder_;
};

// Makes the one watcher of `state` follow the project `project_id` rooted
// at `root_path`: kept as it is when it already watches that project;
// otherwise the current watcher is released first, and a new one started
// when the root can be read, which tells once its first walk is done
// whether the folder differs from `stored`. Reports nothing: any failure
// leaves the slot empty (or unchanged when its lock is poisoned), and a
// watcher that gave up later counts as none. The caller holds the database
// lock, which is taken before the watcher lock, and read `stored` under it;
// the tree below the root is walked and compared after both are given back.
void follow_project_folder(AppState& state, std::string_view project_id, const std::string& root_path,
                           std::vector<StoredEnvFile> stored, AppHandle& app);

}  // namespace keyloft
