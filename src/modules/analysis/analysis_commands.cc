#include "modules/analysis/analysis_commands.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_prologue.h"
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
  KL_ASSIGN_OR_RETURN(ComparisonResult result,
                      run_with_workspace_key<std::vector<std::string>>(context, ids_key, body));
  return write_comparison(result);
}

Reply compare_env_files_command(CommandContext& context) {
  return compare_command(context, "envFileIds", compare_env_files);
}

Reply compare_snapshots_command(CommandContext& context) {
  return compare_command(context, "snapshotIds", compare_snapshot_payloads);
}

// Needs no workspace key: only key names are read.
Result<CommandResult> search_env_keys_command(CommandContext& context) {
  KL_ASSIGN_OR_RETURN(std::vector<KeySearchHit> hits,
                      run_with_database<std::string>(context, "query", search_env_keys));
  JsonWriter out;
  // Some 200 bytes a hit, so a large reply is not copied as it grows.
  out.reserve(200 * hits.size() + 2);
  write_key_search_hits(out, hits);
  return written_reply(out);
}

}  // namespace

void register_analysis_commands(CommandTable& table) {
  table.add("compare_env_files", compare_env_files_command);
  table.add("compare_snapshots", compare_snapshots_command);
  table.add("search_env_keys", search_env_keys_command);
}

}  // namespace keyloft
