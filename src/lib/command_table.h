// The application's command table: every command the interface may call,
// gathered from the registration function of each command module.
#pragma once

#include "commands/dispatcher.h"

namespace keyloft {

// The table, built once on first use and shared for the life of the process.
// A command whose module is not part of the build is absent, so a call of it
// is answered "Command {name} not found" like any unknown name.
const CommandTable& application_commands();

}  // namespace keyloft
