// The project commands of the interface: resolving and importing targets
// (also the first import that creates the workspace), the project list, the
// stored health and git-safety findings, rescan and delete.
#pragma once

namespace keyloft {

class CommandTable;

// Adds prepare_import_target, import_target, import_project,
// create_workspace_and_import, list_projects, run_health_check,
// run_git_safety_check, rescan_project and delete_project to `table`.
void register_project_commands(CommandTable& table);

}  // namespace keyloft
