/*
 * Binds two watcher commands to the dispatcher by name. Each registered handler unpacks the state
 * and arguments from its context, returns early on the first error, and passes plain values to the
 * function that does the work. Loading a detail also hands the stored file hashes to the folder
 * watcher, while a rescan only requests a run and returns its number.
 */
#include "modules/watcher/watcher_commands.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "modules/projects/project_views.h"
#include "modules/watcher/project_watcher.h"
#include "shared/app_state.h"

namespace keyloft {

Result<CommandResult> get_project_detail(AppState& state, std::string_view project_id, AppHandle& app) {
  // The lambda bounds the database lock, which is released before the reply is built; an early
  // return inside it only fills `detail`, so errors also pass through reply_project_detail.
  Result<ProjectDetail> detail = [&]() -> Result<ProjectDetail> {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(**database, project_id));
    // Read under the database lock with the detail, so that the comparison
    // after the walk needs no lock of its own.
    std::vector<StoredEnvFile> stored;
    stored.reserve(loaded.env_files.size());
    for (const EnvFileDetail& file : loaded.env_files) stored.push_back({file.relative_path, file.file_hash});
    // Comes after the load, so a failed load returns before the watcher is touched.
    follow_project_folder(state, project_id, loaded.project.root_path, std::move(stored), app);
    return loaded;
  }();
  return reply_project_detail(std::move(detail));
}

Result<nlohmann::ordered_json> rescan_changed_projects(AppState& state) {
  std::shared_ptr<ProjectComparison> comparison;
  // Copies the pointer out so that the slot's lock is gone before request_run is called; a failed
  // lock leaves it null, like an empty slot.
  if (auto slot = state.project_comparison.lock()) comparison = **slot;
  if (!comparison) return AppError::message("project comparison unavailable");
  KL_ASSIGN_OR_RETURN(std::uint64_t run, comparison->request_run());
  return nlohmann::ordered_json{{"run", run}};
}

void register_watcher_commands(CommandTable& table) {
  table.add("get_project_detail", [](CommandContext& context) -> Result<CommandResult> {
    KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
    KL_ASSIGN_OR_RETURN(std::string project_id, context.text("projectId"));
    return get_project_detail(*state, project_id, context.app());
  });
  table.add("rescan_changed_projects", [](CommandContext& context) -> Result<nlohmann::ordered_json> {
    KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
    {
      // Only a check that the workspace is unlocked; the copy goes at once.
      KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
    }
    return rescan_changed_projects(*state);
  });
}

}  // namespace keyloft
