#include "lib/command_table.h"

#include "modules/analysis/analysis_commands.h"
#include "modules/bundles/bundle_commands.h"
#include "modules/projects/project_commands.h"
#include "modules/variables/service/new_file_commands.h"
#include "modules/variables/service/variable_commands.h"
#include "modules/watcher/watcher_commands.h"
#include "modules/workspace/workspace_commands.h"

namespace keyloft {

const CommandTable& application_commands() {
  static const CommandTable table = [] {
    CommandTable commands;
    // Each command module adds its own commands; a module that is not built
    // yet simply has no line here.
    register_workspace_commands(commands);
    register_project_commands(commands);
    register_watcher_commands(commands);
    register_variable_commands(commands);
    register_new_file_commands(commands);
    register_analysis_commands(commands);
    register_bundle_commands(commands);
    return commands;
  }();
  return table;
}

}  // namespace keyloft
