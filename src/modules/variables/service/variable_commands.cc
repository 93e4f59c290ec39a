#include "modules/variables/service/variable_commands.h"

#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "shared/app_state.h"
#include "modules/database/connection.h"
#include "modules/projects/project_views.h"
#include "modules/variables/service/entry_edits.h"
#include "modules/variables/service/entry_values.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/reorder.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;

// The shape every edit command shares: its one `request` record, the key,
// the database lock held for the whole body, and the detail as the reply.
template <class Request, class Body>
Reply detail_command(CommandContext& context, Body body) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(Request request, context.record<Request>("request"));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  Result<ProjectDetail> detail = [&]() -> Result<ProjectDetail> {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    return body(**database, key, request);
  }();
  return reply_project_detail(std::move(detail));
}

Reply write_env_file_command(CommandContext& context) {
  return detail_command<WriteEnvFileRequest>(context, write_env_file_back);
}

Reply reveal_env_value_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(std::string entry_id, context.text("entryId"));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  KL_ASSIGN_OR_RETURN(SecretBuffer value, reveal_env_value(**database, key, entry_id));
  // The dispatcher wipes the strings of the reply once it is written.
  return ordered_json(std::string(value.view()));
}

Reply update_env_value_command(CommandContext& context) {
  return detail_command<UpdateEnvValueRequest>(context, update_env_value);
}

Reply add_env_entry_command(CommandContext& context) {
  return detail_command<AddEnvEntryRequest>(context, add_env_entry);
}

Reply delete_env_entry_command(CommandContext& context) {
  return detail_command<DeleteEnvEntryRequest>(context, delete_env_entry);
}

Reply reorder_env_entries_command(CommandContext& context) {
  return detail_command<ReorderEnvEntriesRequest>(context, reorder_env_entries);
}

}  // namespace

void register_variable_commands(CommandTable& table) {
  table.add("write_env_file", write_env_file_command);
  table.add("reveal_env_value", reveal_env_value_command);
  table.add("update_env_value", update_env_value_command);
  table.add("add_env_entry", add_env_entry_command);
  table.add("delete_env_entry", delete_env_entry_command);
  table.add("reorder_env_entries", reorder_env_entries_command);
}

}  // namespace keyloft
