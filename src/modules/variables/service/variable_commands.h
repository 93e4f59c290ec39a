// The entry commands of the interface: writing a file back, revealing and
// updating a value, adding, deleting and reordering entries. Each takes its
// arguments, then the workspace key (Locked while locked), then the database
// lock for all its database and file work.
#pragma once

namespace keyloft {

class CommandTable;

// Adds write_env_file, reveal_env_value, update_env_value, add_env_entry,
// delete_env_entry and reorder_env_entries to `table`.
void register_variable_commands(CommandTable& table);

}  // namespace keyloft
