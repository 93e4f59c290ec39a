/*
 * Connects the entry commands to their service functions through handlers that hold no state. The
 * handlers that change a file or its entries answer through project_detail_command, while
 * revealing a value answers with a bare JSON string. That path carries the plain text, so it keeps
 * the value in a SecretBuffer until the reply is filled.
 */
#include "modules/variables/service/variable_commands.h"

#include <memory>
#include <string>

#include "commands/command_prologue.h"
#include "commands/dispatcher.h"
#include "modules/database/connection.h"
#include "modules/projects/project_detail_command.h"
#include "modules/variables/service/entry_edits.h"
#include "modules/variables/service/entry_values.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/reorder.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;
using DetailReply = Result<CommandResult>;

DetailReply write_env_file_command(CommandContext& context) {
  return project_detail_command<WriteEnvFileRequest>(context, "request", write_env_file_back);
}

Reply reveal_env_value_command(CommandContext& context) {
  // The argument is the plain string "entryId", not a request object as in the other handlers. On
  // an error the handler returns here, before any reply exists.
  KL_ASSIGN_OR_RETURN(SecretBuffer value,
                      run_with_workspace_key<std::string>(context, "entryId", reveal_env_value));
  // The dispatcher wipes the strings of the reply once it is written. The
  // text is made in place: a temporary moved into the value would keep a
  // short value behind in itself.
  ordered_json reply(ordered_json::value_t::string);
  // get_ref throws when the stored type differs, so the reply has to be created as a string first;
  // a default-constructed one would be null.
  reply.get_ref<std::string&>().assign(value.view());
  return reply;
}

DetailReply update_env_value_command(CommandContext& context) {
  return project_detail_command<UpdateEnvValueRequest>(context, "request", update_env_value);
}

DetailReply add_env_entry_command(CommandContext& context) {
  return project_detail_command<AddEnvEntryRequest>(context, "request", add_env_entry);
}

DetailReply delete_env_entry_command(CommandContext& context) {
  return project_detail_command<DeleteEnvEntryRequest>(context, "request", delete_env_entry);
}

// A request that moves nothing, such as one listing three ids for four stored rows, still succeeds
// and answers the project's detail.
DetailReply reorder_env_entries_command(CommandContext& context) {
  return project_detail_command<ReorderEnvEntriesRequest>(context, "request", reorder_env_entries);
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
