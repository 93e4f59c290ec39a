#include "modules/variables/service/new_file_commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "shared/app_state.h"
#include "modules/database/connection.h"
#include "modules/projects/project_views.h"
#include "modules/variables/service/example_keys.h"
#include "modules/variables/service/new_env_files.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;

// Reads the command's `request`, copies the key, and runs `body` under the
// database lock; the lock is released before the reply is written.
template <class Request, class Value>
using CommandBody = Result<Value> (*)(Connection&, const SecretBuffer&, const Request&);

// Reads the command's `request`, copies the key, and runs `body` under the
// database lock, which is released before the reply is written.
template <class Request, class Value>
Result<Value> run_locked(CommandContext& context, CommandBody<Request, Value> body) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(Request request, context.record<Request>("request"));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  return body(**database, key, request);
}

template <class Request>
Reply detail_command(CommandContext& context, CommandBody<Request, ProjectDetail> body) {
  return reply_project_detail(run_locked<Request, ProjectDetail>(context, body));
}

Reply create_env_file_from_existing_command(CommandContext& context) {
  return detail_command<CreateEnvFileFromExistingRequest>(context, create_env_file_from_existing);
}

Reply create_env_file_from_example_command(CommandContext& context) {
  return detail_command<CreateEnvFileFromExampleRequest>(context, create_env_file_from_example);
}

Reply export_redacted_env_file_command(CommandContext& context) {
  return detail_command<ExportRedactedEnvFileRequest>(context, export_redacted_env_file);
}

Reply add_missing_keys_from_example_command(CommandContext& context) {
  return detail_command<AddMissingKeysFromExampleRequest>(context, add_missing_keys_from_example);
}

Reply generate_from_example_command(CommandContext& context) {
  using Generated = std::vector<GeneratedEntry>;
  KL_ASSIGN_OR_RETURN(Generated generated,
                      (run_locked<GenerateFromExampleRequest, Generated>(context, generate_from_example)));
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
