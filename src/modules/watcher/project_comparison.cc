#include "modules/watcher/project_comparison.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "modules/projects/rescan.h"
#include "modules/projects/scanner.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/os_error.h"
#include "shared/app_handle.h"
#include "shared/json/json_record_writer.h"
#include "shared/json/json_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// A project whose stored files change each time between its walk and the
// storing is being edited: the edits store what they write, and the next
// run compares it again.
constexpr int kWalksPerProject = 3;

}  // namespace

ProjectComparisonThread::ProjectComparisonThread(AppState& state, AppHandle& app,
                                                 std::unique_ptr<FolderReader> reader)
    : state_(state), app_(app), reader_(std::move(reader)) {}

ProjectComparisonThread::ProjectComparisonThread(AppState& state, AppHandle& app)
    : ProjectComparisonThread(state, app, std::make_unique<FolderReader>()) {}

ProjectComparisonThread::~ProjectComparisonThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    stop_.store(true);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<std::uint64_t> ProjectComparisonThread::request_run() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { serve_runs(); });
    } catch (const std::system_error& error) {
      return io_error_from_errno(error.code().value());
    }
  }
  const std::uint64_t run = ++requested_;
  changed_.notify_all();
  return run;
}

void ProjectComparisonThread::stop_runs() {
  std::unique_lock lock(mutex_);
  stop_.store(true);
  started_ = requested_;
  changed_.wait(lock, [this] { return !running_; });
  stop_.store(false);
}

void ProjectComparisonThread::serve_runs() {
  while (true) {
    std::uint64_t run = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ending_ || requested_ > started_; });
      if (ending_) return;
      run = started_ = requested_;
      running_ = true;
    }
    ComparisonRunEnd end;
    end.run = static_cast<std::int64_t>(run);
    try {
      run_once(end);
    } catch (...) {
      // As for a command: a guard held by the throw poisoned its lock, and
      // the run ends; the program goes on.
    }
    bool ending = false;
    {
      std::lock_guard lock(mutex_);
      ending = ending_;
    }
    // Nobody is told at the end of the state, whose host may be going too.
    if (!ending) {
      try {
        JsonWriter payload;
        write_json_as(payload, end);
        // Ids and scanned paths are UTF-8, so the text is always written.
        if (Result<std::string> text = payload.take_text(); text.ok()) {
          app_.emit(std::string(kProjectsComparedEvent), *text);
        }
      } catch (const std::exception&) {
        // The interface misses one notice; its next refresh asks again.
      }
    }
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

void ProjectComparisonThread::run_once(ComparisonRunEnd& end) {
  Result<std::vector<std::string>> ids = [&]() -> Result<std::vector<std::string>> {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state_));
    return stored_project_ids(**database);
  }();
  if (!ids.ok()) return;
  for (const std::string& project_id : ids.value()) {
    if (stop_.load()) break;
    const Compared compared = compare_project(project_id, end);
    if (compared == Compared::RunEnds) break;
    if (compared == Compared::Rescanned) end.rescanned.push_back(project_id);
  }
}

ProjectComparisonThread::Compared ProjectComparisonThread::compare_project(const std::string& project_id,
                                                                           ComparisonRunEnd& end) {
  for (int walk = 0; walk < kWalksPerProject; ++walk) {
    // Read as it stands now, not when the run began: what the window stored
    // meanwhile is no difference.
    Result<StoredProjectFiles> stored = AppError::not_found("project");
    {
      Result<AppState::DatabaseSlot::Guard> database = lock_database(state_);
      if (!database.ok()) return Compared::RunEnds;
      // A run asked for just before a lock would otherwise walk every
      // project for nothing: it can store nothing without the key.
      Result<bool> unlocked = is_workspace_unlocked(state_);
      if (!unlocked.ok() || !unlocked.value()) return Compared::RunEnds;
      stored = load_stored_project(**database.value(), project_id);
    }
    // A project deleted since the run began is passed over.
    if (!stored.ok()) return Compared::Unchanged;
    const std::string& root = stored->root_path;
    if (root.find('\0') != std::string::npos || !file_status(root).is_folder()) return Compared::Unchanged;
    // The walk without any lock: the commands go on meanwhile. Read whole,
    // so that a difference is stored from this walk rather than a second.
    Result<std::vector<ScannedEnvFile>> scanned = scan_project_folder(root, *reader_, &stop_);
    if (stop_.load()) return Compared::RunEnds;
    if (!scanned.ok() || !classify_env_files(scanned.value(), stored->files).differs()) {
      return Compared::Unchanged;
    }
    Result<AppState::DatabaseSlot::Guard> database = lock_database(state_);
    if (!database.ok()) return Compared::RunEnds;
    // Looked at again under the lock that a lock of the workspace waits for:
    // once it is locked, nothing more is written.
    if (stop_.load()) return Compared::RunEnds;
    Result<SecretBuffer> key = current_workspace_key(state_);
    if (!key.ok()) return Compared::RunEnds;
    Result<std::optional<RescanSummary>> rescanned =
        rescan_from_walk(**database.value(), key.value(), stored.value(), scanned.value());
    if (!rescanned.ok()) return Compared::Unchanged;
    if (rescanned.value()) {
      for (KeptEnvFile& file : rescanned.value()->kept) {
        end.kept.push_back({project_id, std::move(file.relative_path), std::move(file.kept_path)});
      }
      return Compared::Rescanned;
    }
    // Stored since the walk began: the walk may predate it, so it is
    // compared with what is stored now by a walk of its own.
  }
  return Compared::Unchanged;
}

void install_project_comparison(AppState& state, AppHandle& app) {
  if (auto slot = state.project_comparison.lock()) {
    **slot = std::make_shared<ProjectComparisonThread>(state, app);
  }
}

}  // namespace keyloft
