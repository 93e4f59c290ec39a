#include "modules/watcher/project_watcher.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "shared/app_handle.h"
#include "shared/app_state.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

bool is_change_kind(FolderEventKind kind) {
  return kind == FolderEventKind::Create || kind == FolderEventKind::Modify ||
         kind == FolderEventKind::Remove;
}

bool has_env_like_name(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return false;
  return is_valid_utf8(name) && name.find(".env") != std::string_view::npos;
}

std::string project_changed_payload(const std::string& project_id) {
  nlohmann::ordered_json payload = {{"project_id", project_id}};
  // The id came in as JSON text, so it is UTF-8; replacing keeps the thread
  // from ever throwing should it not be.
  return write_compact_json(payload);
}

}  // namespace

bool is_project_change(const FolderEvent& event) {
  // Whatever the lost events were, the env files may have changed with them.
  if (event.kind == FolderEventKind::Overflow) return true;
  if (!is_change_kind(event.kind)) return false;
  for (const std::filesystem::path& path : event.paths) {
    if (has_env_like_name(path)) return true;
  }
  return false;
}

ChangeThrottle::ChangeThrottle(Clock::time_point start) : last_emit_(start - std::chrono::seconds(10)) {}

bool ChangeThrottle::due(Clock::time_point now) const {
  if (now <= last_emit_) return false;
  return now - last_emit_ > kProjectChangeInterval;
}

void ChangeThrottle::record_emit(Clock::time_point now) {
  last_emit_ = now;
  holding_ = false;
}

bool ChangeThrottle::take_change(Clock::time_point now) {
  if (!due(now)) {
    holding_ = true;
    return false;
  }
  record_emit(now);
  return true;
}

std::optional<ChangeThrottle::Clock::time_point> ChangeThrottle::held_emit_due() const {
  if (!holding_) return std::nullopt;
  return last_emit_ + kProjectChangeInterval;
}

namespace {

class MonotonicForwardingClock final : public ForwardingClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  TimedReceive<FolderEvent> next_event(ChannelReceiver<FolderEvent>& events,
                                       std::optional<Clock::time_point> deadline) override {
    if (deadline) return events.receive_until(*deadline);
    std::optional<FolderEvent> event = events.receive();
    if (!event) return {ReceiveOutcome::Closed, std::nullopt};
    return {ReceiveOutcome::Value, std::move(event)};
  }
};

}  // namespace

ForwardingClock& monotonic_forwarding_clock() {
  static MonotonicForwardingClock clock;
  return clock;
}

void forward_project_changes(AppHandle& app, std::string project_id, ChannelReceiver<FolderEvent> events,
                             ForwardingClock& clock) {
  using TimePoint = ChangeThrottle::Clock::time_point;
  const std::string payload = project_changed_payload(project_id);
  auto emit = [&] {
    try {
      app.emit(std::string(kProjectChangedEvent), payload);
    } catch (const std::exception&) {
      // The interface misses one notice; the next change sends another.
    }
  };
  ChangeThrottle throttle(clock.now());
  // An event that came after a settled save, taken next.
  std::optional<FolderEvent> next;
  while (true) {
    std::optional<FolderEvent> event;
    if (next) {
      event = std::move(next);
      next.reset();
    } else {
      const std::optional<TimePoint> held = throttle.held_emit_due();
      TimedReceive<FolderEvent> received = clock.next_event(events, held);
      // The channel closes only when the watcher is released, that is when
      // the interface turned to another project or the program ends: nobody
      // listens for this project any more, so a held change is not told.
      // The watcher that follows the project next compares its folder with
      // what is stored, which tells it then.
      if (received.outcome == ReceiveOutcome::Closed) return;
      if (received.outcome == ReceiveOutcome::TimedOut) {
        throttle.record_emit(clock.now());
        emit();
        continue;
      }
      event = std::move(received.value);
    }
    if (!is_project_change(*event) || !throttle.take_change(clock.now())) continue;
    // The rest of this save shares the emit, for kSaveSettle after each of
    // its events but no longer than kSaveSettleLimit after the change; the
    // channel closing now still lets the change that was taken be told.
    const TimePoint taken = clock.now();
    const TimePoint settle_limit = taken + kSaveSettleLimit;
    bool closed = false;
    while (true) {
      const TimePoint quiet_until = std::min(clock.now() + kSaveSettle, settle_limit);
      TimedReceive<FolderEvent> received = clock.next_event(events, quiet_until);
      if (received.outcome != ReceiveOutcome::Value) {
        closed = received.outcome == ReceiveOutcome::Closed;
        break;
      }
      if (clock.now() >= settle_limit) {
        next = std::move(received.value);
        break;
      }
    }
    throttle.record_emit(clock.now());
    emit();
    if (closed) return;
  }
}

std::optional<FolderEvent> first_unstored_change(const std::filesystem::path& root,
                                                 const std::vector<StoredEnvFile>& stored,
                                                 const std::atomic<bool>* stop) {
  Result<RescanSummary> compared = compare_project_folder(root, stored, stop);
  if (!compared.ok()) return std::nullopt;
  const RescanSummary& summary = compared.value();
  auto told = [&](FolderEventKind kind, const std::string& relative_path) {
    return FolderEvent{kind, {(root / relative_path).native()}};
  };
  if (!summary.modified.empty()) return told(FolderEventKind::Modify, summary.modified.front());
  if (!summary.removed.empty()) return told(FolderEventKind::Remove, summary.removed.front());
  if (!summary.added.empty()) return told(FolderEventKind::Create, summary.added.front());
  return std::nullopt;
}

ProjectWatcher::ProjectWatcher(std::string project_id, std::unique_ptr<FolderWatcher> folder_watcher,
                               std::thread forwarder, std::shared_future<void> compared)
    : project_id_(std::move(project_id)),
      compared_(std::move(compared)),
      folder_watcher_(std::move(folder_watcher)),
      forwarder_(std::move(forwarder)) {}

ProjectWatcher::~ProjectWatcher() {
  // Releasing the folder watcher releases its handler, the channel's only
  // sender; the forwarding thread then sees the channel closed and ends.
  folder_watcher_.reset();
  forwarder_.join();
}

Result<std::shared_ptr<ProjectWatcher>> ProjectWatcher::start(AppHandle& app, std::string project_id,
                                                              const std::filesystem::path& root,
                                                              std::vector<StoredEnvFile> stored) {
  auto [sender, receiver] = make_channel<FolderEvent>();
  // The comparison comes once every folder is watched: a change made before
  // it is found by it, one made after it is seen by the watches (a change
  // both find reaches the throttle twice, which tells it once more at most).
  // Kept by the handler, which is released with the folder watcher: a
  // comparison that never comes (a failed walk) counts as ended then.
  auto comparison_done = std::make_shared<std::promise<void>>();
  std::shared_future<void> compared = comparison_done->get_future().share();
  FirstWalkDoneHandler compare = [walk_sender = sender, root, stored = std::move(stored),
                                  comparison_done](const std::atomic<bool>& stopping) {
    if (std::optional<FolderEvent> change = first_unstored_change(root, stored, &stopping)) {
      walk_sender.send(*std::move(change));
    }
    comparison_done->set_value();
  };
  // The folders below the root are watched by the watcher's own thread,
  // after this returns and without the database lock, so that a project
  // with a large tree (node_modules) answers its detail at once; the
  // watcher reports what changes meanwhile as it reaches each folder.
  KL_ASSIGN_OR_RETURN(std::unique_ptr<FolderWatcher> folder_watcher,
                      FolderWatcher::start(
                          root,
                          [sender = std::move(sender)](Result<FolderEvent> event) {
                            // Errors of the watcher are not the interface's concern.
                            if (event.ok()) sender.send(std::move(event).value());
                          },
                          FolderWatcher::FirstWalk::OnReaderThread, std::move(compare)));
  std::thread forwarder;
  try {
    forwarder = std::thread([&app, id = project_id, events = std::move(receiver)]() mutable {
      forward_project_changes(app, std::move(id), std::move(events));
    });
  } catch (const std::system_error& error) {
    return io_error_from_errno(error.code().value());
  }
  return std::shared_ptr<ProjectWatcher>(new ProjectWatcher(std::move(project_id), std::move(folder_watcher),
                                                            std::move(forwarder), std::move(compared)));
}

void follow_project_folder(AppState& state, std::string_view project_id, const std::string& root_path,
                           std::vector<StoredEnvFile> stored, AppHandle& app) {
  auto slot = state.project_watcher.lock();
  if (!slot) return;
  std::shared_ptr<ProjectWatcher>& current = **slot;
  // A watcher whose first walk failed watches nothing, as if it had never
  // started: the next detail of its project tries again.
  if (current && current->project_id() == project_id && current->watching()) return;
  // The old watcher goes before the new root is looked at, so a root that
  // cannot be watched leaves no watcher at all rather than a stale one.
  current.reset();
  if (root_path.find('\0') != std::string::npos || !file_status(root_path).found()) return;
  Result<std::shared_ptr<ProjectWatcher>> started =
      ProjectWatcher::start(app, std::string(project_id), root_path, std::move(stored));
  if (!started.ok()) return;
  current = std::move(started).value();
}

}  // namespace keyloft
