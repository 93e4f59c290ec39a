/*
 * Locks the database and key slots of AppState, turning the empty optional of a poisoned slot into
 * a Message error. The two key queries go through lock_workspace_key(), so poisoning reaches their
 * callers as an error, distinct from a locked workspace.
 */
#include "shared/app_state.h"

namespace keyloft {

AppState::AppState(std::shared_ptr<Connection> db) : database(std::move(db)) {}

AppState::~AppState() = default;

Result<AppState::DatabaseSlot::Guard> lock_database(AppState& state) {
  auto guard = state.database.lock();
  if (!guard) return AppError::message("database lock poisoned");
  return std::move(*guard);
}

Result<AppState::KeySlot::Guard> lock_workspace_key(AppState& state) {
  auto guard = state.workspace_key.lock();
  if (!guard) return AppError::message("workspace lock poisoned");
  return std::move(*guard);
}

// The slot's mutex is not recursive, so a thread that holds the key guard must not call this.
Result<bool> is_workspace_unlocked(AppState& state) {
  KL_ASSIGN_OR_RETURN(auto guard, lock_workspace_key(state));
  return guard->has_value();
}

Result<SecretBuffer> current_workspace_key(AppState& state) {
  KL_ASSIGN_OR_RETURN(auto guard, lock_workspace_key(state));
  if (!guard->has_value()) return AppError::locked();
  // Cloned while the guard is still held, so another thread cannot reset the key midway.
  return (*guard)->clone();
}

}  // namespace keyloft
