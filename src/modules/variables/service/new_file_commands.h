// The commands that create or extend env files from other env files of the
// same project: a copy of an existing file, a file from the example's keys,
// a redacted export, the example's missing keys appended to a file, and the
// missing keys generated as stored entries only. Each takes its `request`,
// then the workspace key (Locked while locked), then the database lock for
// all its database and file work.
#pragma once

namespace keyloft {

class CommandTable;

// Adds create_env_file_from_existing, create_env_file_from_example,
// export_redacted_env_file, add_missing_keys_from_example and
// generate_from_example to `table`.
void register_new_file_commands(CommandTable& table);

}  // namespace keyloft
