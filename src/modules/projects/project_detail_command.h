// The commands whose reply is a project detail (the edits of a file's entries,
// the new env files, an import of one folder) share one shape: the prologue,
// the body under the database lock, and the detail as the reply.
#pragma once

#include <string_view>

#include "commands/command_prologue.h"
#include "commands/dispatcher.h"
#include "modules/projects/project_views.h"
#include "shared/app_error.h"

namespace keyloft {

// Runs `body(connection, key, argument)` as run_with_workspace_key does and
// answers the detail it returns, or its error unchanged.
template <class Argument, class Body>
Result<CommandResult> project_detail_command(CommandContext& context, std::string_view argument_key,
                                             Body&& body) {
  return reply_project_detail(run_with_workspace_key<Argument>(context, argument_key, body));
}

}  // namespace keyloft
