// The project detail command: it answers a project's detail and, as a side
// effect, makes the application's one folder watcher follow that project;
// and the command that asks for the comparison of every project with its
// folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/dispatcher.h"
#include "shared/app_error.h"

namespace keyloft {

class AppHandle;
class AppState;

// The detail of the project `project_id` (NotFound "project" for an unknown
// id, which leaves the watcher as it was), after follow_project_folder has
// pointed the watcher at its root; the watcher's own failures never fail the
// command. Works while the workspace is locked. Holds the database lock
// throughout, with the watcher lock inside it.
Result<CommandResult> get_project_detail(AppState& state, std::string_view project_id, AppHandle& app);

// Asks the project comparison of `state` for a run (project_comparison.h)
// and answers {"run": N} at once, N the number that the run's end event
// carries. Message "project comparison unavailable" without one (or with
// its slot poisoned).
Result<nlohmann::ordered_json> rescan_changed_projects(AppState& state);

// Adds get_project_detail and rescan_changed_projects (which needs the
// workspace unlocked) to `table`.
void register_watcher_commands(CommandTable& table);

}  // namespace keyloft
