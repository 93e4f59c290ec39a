/*
 * Turns dispatcher commands into calls of the service functions that do the work. Four handlers
 * differ only in request type and service function, and hand back the result of
 * project_detail_command as it is. The generate handler goes through run_with_workspace_key
 * instead, because its result is a list of entries, which it puts into a JSON array itself. The
 * handlers keep no state between calls, and other files reach them only through the table that
 * register_new_file_commands fills.
 */
#include "modules/variables/service/new_file_commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "commands/command_prologue.h"
#include "commands/dispatcher.h"
#include "modules/database/connection.h"
#include "modules/projects/project_detail_command.h"
#include "modules/variables/service/example_keys.h"
#include "modules/variables/service/new_env_files.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;
using DetailReply = Result<CommandResult>;

DetailReply create_env_file_from_existing_command(CommandContext& context) {
  return project_detail_command<CreateEnvFileFromExistingRequest>(context, "request",
                                                                  create_env_file_from_existing);
}

DetailReply create_env_file_from_example_command(CommandContext& context) {
  return project_detail_command<CreateEnvFileFromExampleRequest>(context, "request",
                                                                 create_env_file_from_example);
}

DetailReply export_redacted_env_file_command(CommandContext& context) {
  return project_detail_command<ExportRedactedEnvFileRequest>(context, "request", export_redacted_env_file);
}

DetailReply add_missing_keys_from_example_command(CommandContext& context) {
  return project_detail_command<AddMissingKeysFromExampleRequest>(context, "request",
                                                                  add_missing_keys_from_example);
}

Reply generate_from_example_command(CommandContext& context) {
  using Generated = std::vector<GeneratedEntry>;
  // A failure returns from here, so no partly built array is ever sent.
  KL_ASSIGN_OR_RETURN(Generated generated, run_with_workspace_key<GenerateFromExampleRequest>(
                                               context, "request", generate_from_example));
  // Made as an array explicitly, since a default-constructed value is JSON null: with no generated
  // entries the reply is [], and with two it holds both in the vector's order.
  ordered_json reply = ordered_json::array();
  for (const GeneratedEntry& entry : generated) reply.push_back(entry);
  return reply;
}

}  // namespace

void register_new_file_commands(CommandTable& table) {
  table.add("create_env_file_from_existing", create_env_file_from_existing_command);
  table.add("create_env_file_from_example", create_env_file_from_example_command);
  table.add("export_redacted_env_file", export_redacted_env_file_command);
  table.add("add_missing_keys_from_example", add_missing_keys_from_example_command);
  table.add("generate_from_example", generate_from_example_command);
}

}  // namespace keyloft
