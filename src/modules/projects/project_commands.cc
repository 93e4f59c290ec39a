/*
 * Answers the project commands: each handler reads its arguments from the CommandContext, calls
 * the code that does the work and turns the result into a reply. The first step that fails ends
 * the handler, and its error becomes the answer. Handlers returning a WrittenReply send JSON text
 * they have already written, while those returning a Reply hand over a JSON value. The handlers
 * are local to this file and are reached only through the table filled at its end.
 */
#include "modules/projects/project_commands.h"

#include <memory>
#include <utility>

#include "commands/command_prologue.h"
#include "commands/dispatcher.h"
#include "modules/projects/git_safety.h"
#include "modules/projects/import.h"
#include "modules/projects/project_detail_command.h"
#include "modules/projects/project_views.h"
#include "modules/projects/rescan.h"
#include "shared/app_state.h"
#include "shared/json/json_record_writer.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;
using WrittenReply = Result<CommandResult>;

WrittenReply import_reply(const ImportResult& result) {
  JsonWriter out;
  // The estimate covers the detail alone; the 128 bytes on top leave room for the rest of the
  // import's reply.
  out.reserve(project_detail_json_size(result.detail) + 128);
  write_import_result(out, result);
  return written_reply(out);
}

// Needs no state and takes no lock: it reads the file system only.
Reply prepare_import_target_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(ImportTarget target, context.record<ImportTarget>("request"));
  KL_ASSIGN_OR_RETURN(PreparedImportTarget prepared, resolve_import_target(target));
  return ordered_json(prepared);
}

WrittenReply import_target_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(ImportResult result,
                      run_with_workspace_key<ImportTarget>(context, "request", import_target_body));
  return import_reply(result);
}

// Takes a bare path rather than a request record, and answers the project detail itself, not an
// import result.
WrittenReply import_project_command(CommandContext& context) {
  return project_detail_command<std::string>(context, "rootPath", import_project_path);
}

// Asks for no workspace key, since the workspace is only created by this call.
WrittenReply create_workspace_and_import_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(CreateWorkspaceAndImportRequest request,
                      context.record<CreateWorkspaceAndImportRequest>("request"));
  KL_ASSIGN_OR_RETURN(ImportResult result, create_workspace_and_import(
                                               *state, context.app().credential_store(), std::move(request)));
  return import_reply(result);
}

// Takes no lock here: list_projects holds the database lock for the query alone and writes the
// JSON after releasing it.
WrittenReply list_projects_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  return list_projects(*state);
}

// An unknown project id gives an empty array, not an error.
WrittenReply run_health_check_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(std::string project_id, context.text("projectId"));
  return run_health_check(*state, project_id);
}

// Lists what the last scan stored; git is never run here.
WrittenReply run_git_safety_check_command(CommandContext& context) {
  // Goes through run_with_database because the stored findings are read without the workspace key.
  KL_ASSIGN_OR_RETURN(std::vector<GitFinding> findings,
                      run_with_database<std::string>(context, "projectId", list_git_findings));
  JsonWriter out;
  write_json_as(out, findings);
  return written_reply(out);
}

WrittenReply rescan_project_command(CommandContext& context) {
  // Unlike the git check above, the rescan body is handed the workspace key, so a locked workspace
  // fails here.
  KL_ASSIGN_OR_RETURN(RescanSummary summary,
                      run_with_workspace_key<std::string>(context, "projectId", rescan_project));
  JsonWriter out;
  write_json_as(out, summary);
  return written_reply(out);
}

Reply delete_project_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(std::string project_id, context.text("projectId"));
  {
    // Only a check that the workspace is unlocked; the copy goes at once.
    KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  }
  // Locked only after the key check, so a locked workspace is refused before the database is
  // touched. The lock is held until the handler returns and so covers the whole delete.
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  KL_TRY(delete_project(**database, project_id));
  // Reached only when the delete succeeded; the reply is a JSON null.
  return ordered_json(nullptr);
}

}  // namespace

// The texts are the names callers send, so renaming one breaks them, while the functions can be
// renamed freely.
void register_project_commands(CommandTable& table) {
  table.add("prepare_import_target", prepare_import_target_command);
  table.add("import_target", import_target_command);
  table.add("import_project", import_project_command);
  table.add("create_workspace_and_import", create_workspace_and_import_command);
  table.add("list_projects", list_projects_command);
  table.add("run_health_check", run_health_check_command);
  table.add("run_git_safety_check", run_git_safety_check_command);
  table.add("rescan_project", rescan_project_command);
  table.add("delete_project", delete_project_command);
}

}  // namespace keyloft
