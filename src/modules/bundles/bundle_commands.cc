#include "modules/bundles/bundle_commands.h"

#include <memory>
#include <utility>

#include "commands/dispatcher.h"
#include "modules/bundles/bundle_file.h"
#include "modules/bundles/bundle_import.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;

// The database lock is held through the key derivation and the file write,
// so no other command sees the project change while it is being exported.
Reply export_encrypted_bundle_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(ExportBundleRequest request, context.record<ExportBundleRequest>("request"));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
  KL_TRY(export_bundle(**database, key, request));
  return ordered_json(request.export_path);
}

// Every mode, "preview" included, needs the unlocked workspace.
Reply import_encrypted_bundle_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(ImportBundleRequest request, context.record<ImportBundleRequest>("request"));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  BundleImportSummary summary;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    KL_ASSIGN_OR_RETURN(summary, import_bundle(**database, key, request));
  }
  key.wipe();
  request.passphrase.wipe();
  return ordered_json(summary);
}

}  // namespace

void register_bundle_commands(CommandTable& table) {
  table.add("export_encrypted_bundle", export_encrypted_bundle_command);
  table.add("import_encrypted_bundle", import_encrypted_bundle_command);
}

}  // namespace keyloft
