#include "lib/setup.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/watcher/project_comparison.h"
#include "monitoring/fatal_stop.h"
#include "platform/app_data_dir.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

// The hook's own stops are not errors for the shell to wrap in its text of
// a failed hook: they end the process with theirs.
[[noreturn]] void stop_opening(const AppError& cause) {
  fatal_stop("failed to open Keyloft database: " + cause.diagnostic());
}

}  // namespace

Status setup_application(bool analytics_enabled, AppHandle& app) {
  KL_TRY(app.set_main_window_default_icon());

  auto data_dir = app.app_data_dir();
  if (!data_dir.ok()) fatal_stop("failed to resolve app data dir: " + data_dir.error().diagnostic());

  // The application never runs with a partial database: every failure from
  // here to the migration stops start-up.
  std::filesystem::path database_path = *data_dir / kWorkspaceDatabaseFileName;
  if (Status created = create_private_dir_all(database_path.parent_path()); !created.ok()) {
    stop_opening(created.error());
  }
  auto connection = open_workspace_database(database_path);
  if (!connection.ok()) stop_opening(connection.error());

  auto state = std::make_shared<AppState>(std::move(connection).value());
  // The host holds the state for the life of the process, so it outlives the
  // comparison's thread, which the state's end stops.
  install_project_comparison(*state, app);
  app.manage_state(std::move(state));

  if (analytics_enabled) {
    // Usage analytics never decides whether the application starts.
    (void)app.track_event("app_started", nlohmann::json{{"schema_version", "v1"}});
  }
  return {};
}

}  // namespace keyloft
