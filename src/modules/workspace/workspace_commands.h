// The workspace commands of the interface: status, unlock (with the
// passphrase or the trusted device), lock, forget the trusted device, and
// the usage-analytics switch.
#pragma once

namespace keyloft {

class CommandTable;

// Adds workspace_status, unlock_workspace, unlock_with_trusted_device,
// lock_workspace, forget_trusted_device and analytics_enabled to `table`.
void register_workspace_commands(CommandTable& table);

}  // namespace keyloft
