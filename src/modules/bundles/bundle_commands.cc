#include "modules/bundles/bundle_commands.h"

#include <memory>
#include <utility>

#include "commands/command_prologue.h"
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
  return run_with_workspace_key<ExportBundleRequest>(
      context, "request",
      [](Connection& database, const SecretBuffer& key, const ExportBundleRequest& request) -> Reply {
        KL_TRY(export_bundle(database, key, request));
        return ordered_json(request.export_path);
      });
}

// Every mode, "preview" included, needs the unlocked workspace.
Reply import_encrypted_bundle_command(CommandContext& context) {
  // The key copy and the request's passphrase are wiped as the prologue
  // returns, before the summary is written.
  KL_ASSIGN_OR_RETURN(BundleImportSummary summary,
                      run_with_workspace_key<ImportBundleRequest>(context, "request", import_bundle));
  return ordered_json(summary);
}

}  // namespace

void register_bundle_commands(CommandTable& table) {
  table.add("export_encrypted_bundle", export_encrypted_bundle_command);
  table.add("import_encrypted_bundle", import_encrypted_bundle_command);
}

}  // namespace keyloft
