// The encrypted bundle commands of the interface: writing one project to a
// passphrase-protected bundle file and reading a bundle file back.
#pragma once

namespace keyloft {

class CommandTable;

// Adds export_encrypted_bundle and import_encrypted_bundle to `table`.
void register_bundle_commands(CommandTable& table);

}  // namespace keyloft
