#include "modules/analysis/analysis_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "modules/analysis/comparison.h"
#include "modules/analysis/key_search.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;
using Reply = Result<ordered_json>;
using CompareBody = Result<ComparisonResult> (*)(Connection&, const SecretBuffer&,
                                                 const std::vector<std::string>&);

// Both comparisons: the ids, then the key, then the database lock for all
// reading and decrypting; the lock is given back before the reply is built.
Reply compare_command(CommandContext& context, const char* ids_key, CompareBody body) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(std::vector<std::string> ids, context.text_list(ids_key));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, context.workspace_key(*state));
  std::optional<ComparisonResult> result;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    KL_ASSIGN_OR_RETURN(result, body(**database, key, ids));
  }
  key.wipe();
  return write_comparison(*result);
}

Reply compare_env_files_command(CommandContext& context) {
  return compare_command(context, "envFileIds", compare_env_files);
}

Reply compare_snapshots_command(CommandContext& context) {
  return compare_command(context, "snapshotIds", compare_snapshot_payloads);
}

// Needs no workspace key: only key names are read.
Reply search_env_keys_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, context.state());
  KL_ASSIGN_OR_RETURN(std::string query, context.text("query"));
  std::vector<KeySearchHit> hits;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(*state));
    KL_ASSIGN_OR_RETURN(hits, search_env_keys(**database, query));
  }
  return ordered_json(hits);
}

}  // namespace

void register_analysis_commands(CommandTable& table) {
  table.add("compare_env_files", compare_env_files_command);
  table.add("compare_snapshots", compare_snapshots_command);
  table.add("search_env_keys", search_env_keys_command);
}

}  // namespace keyloft
