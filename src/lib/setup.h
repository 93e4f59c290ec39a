// The setup hook: run once by the shell at start, it opens the workspace
// database in the application-data folder and registers the one AppState.
#pragma once

#include "shared/app_error.h"
#include "shared/app_handle.h"

namespace keyloft {

// Sets the main window's icon, opens (creating when missing) the workspace
// database in `app.app_data_dir()`, brings it to the current schema,
// registers a fresh AppState with `app` and, when `analytics_enabled`, queues
// the usage event "app_started".
//
// A failure ends start-up. The icon's failure is the one returned, unchanged,
// for the shell to stop with. The others stop the process here (fatal_stop)
// with their own texts: a data folder that cannot be resolved with "failed
// to resolve app data dir: " followed by the resolver's error in its
// diagnostic form; any failure creating the folder or opening, configuring
// or migrating the database with "failed to open Keyloft database: "
// followed by the error's diagnostic form, for example
//   failed to open Keyloft database: Message("database schema version 5 is newer than supported version 4")
// Nothing is registered after a failure; the database file is left in place.
Status setup_application(bool analytics_enabled, AppHandle& app);

}  // namespace keyloft
