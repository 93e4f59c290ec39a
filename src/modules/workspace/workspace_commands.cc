/*
 * Connects the workspace functions to the command table by name. Each handler gets what it needs
 * from the context, calls its function and turns the outcome into a JSON reply or passes the error
 * on.
 */
#include "modules/workspace/workspace_commands.h"

#include <memory>

#include "commands/dispatcher.h"
#include "modules/workspace/workspace.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using Reply = Result<nlohmann::ordered_json>;

Reply status_reply(Result<WorkspaceStatus> status) {
  if (!status.ok()) return std::move(status).error();
  return write_workspace_status(status.value());
}

// The commands that take only `state`.
template <Result<WorkspaceStatus> (*Body)(AppState&, CredentialStore&)>
Reply state_only_command(CommandContext& context) {
  // The shared pointer keeps the state alive until the command body has returned.
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  return status_reply(Body(*state, context.app().credential_store()));
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  table.add("workspace_status", state_only_command<workspace_status>);
  // Has a handler of its own because it also reads a passphrase, which stays in a SecretBuffer and
  // is wiped when the handler returns.
  table.add("unlock_workspace", [](CommandContext& context) -> Reply {
    KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
    KL_ASSIGN_OR_RETURN(SecretBuffer passphrase, context.secret_text("passphrase"));
    return status_reply(unlock_workspace(*state, context.app().credential_store(), passphrase));
  });
  table.add("unlock_with_trusted_device", state_only_command<unlock_with_trusted_device>);
  table.add("lock_workspace", state_only_command<lock_workspace>);
  table.add("forget_trusted_device", state_only_command<forget_trusted_device>);
  // Needs no state, and replies with a bare boolean instead of a status object.
  table.add("analytics_enabled",
            [](CommandContext&) -> Reply { return nlohmann::ordered_json(analytics_enabled()); });
}

}  // namespace keyloft
