// The analysis commands of the interface: the comparison of env files and of
// version snapshots, and the key search across projects.
#pragma once

namespace keyloft {

class CommandTable;

// Adds compare_env_files, compare_snapshots and search_env_keys to `table`.
void register_analysis_commands(CommandTable& table);

}  // namespace keyloft
