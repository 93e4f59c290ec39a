// The project detail command: it answers a project's detail and, as a side
// effect, makes the application's one folder watcher follow that project.
#pragma once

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

// Adds get_project_detail to `table`.
void register_watcher_commands(CommandTable& table);

}  // namespace keyloft
