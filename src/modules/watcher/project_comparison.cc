#include "modules/watcher/project_comparison.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "modules/projects/rescan.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "shared/app_handle.h"
#include "shared/json/reply_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

ProjectComparisonThread::ProjectComparisonThread(AppState& state, AppHandle& app)
    : state_(state), app_(app) {}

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
    std::vector<std::string> rescanned;
    try {
      rescanned = run_once();
    } catch (...) {
      // As for a command: a guard held by the throw poisoned its lock, and
      // the run ends; the program goes on.
    }
    nlohmann::ordered_json payload = {{"run", run}, {"rescanned", std::move(rescanned)}};
    bool ending = false;
    {
      std::lock_guard lock(mutex_);
      ending = ending_;
    }
    // Nobody is told at the end of the state, whose host may be going too.
    if (!ending) {
      try {
        app_.emit(std::string(kProjectsComparedEvent), write_compact_json(payload));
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

std::vector<std::string> ProjectComparisonThread::run_once() {
  std::vector<std::string> rescanned;
  Result<std::vector<StoredProjectFiles>> projects = [&]() -> Result<std::vector<StoredProjectFiles>> {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state_));
    return load_stored_project_files(**database);
  }();
  if (!projects.ok()) return rescanned;
  for (const StoredProjectFiles& project : projects.value()) {
    if (stop_.load()) break;
    const std::string& root = project.root_path;
    if (root.find('\0') != std::string::npos || !file_status(root).is_folder()) continue;
    // The walk without any lock: the commands go on meanwhile.
    Result<RescanSummary> compared = compare_project_folder(root, project.files, &stop_);
    if (!compared.ok() || !compared.value().differs()) continue;
    Result<AppState::DatabaseSlot::Guard> database = lock_database(state_);
    if (!database.ok()) break;
    // Looked at again under the lock that a lock of the workspace waits for:
    // once it is locked, nothing more is written.
    if (stop_.load()) break;
    Result<SecretBuffer> key = current_workspace_key(state_);
    if (!key.ok()) break;
    if (rescan_project(**database.value(), key.value(), project.project_id).ok()) {
      rescanned.push_back(project.project_id);
    }
  }
  return rescanned;
}

void install_project_comparison(AppState& state, AppHandle& app) {
  if (auto slot = state.project_comparison.lock()) {
    **slot = std::make_shared<ProjectComparisonThread>(state, app);
  }
}

}  // namespace keyloft
