// AppState, the one application state of the process: the workspace key
// while unlocked, the database connection, the folder-watcher slot and the
// comparison of the projects with their folders, each behind a lock of its
// own that stays poisoned after a command stopped abnormally (threw) while
// holding it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;
class ProjectWatcher;

// A value behind a mutex with a poisoned mark. The mark is set when a guard
// is destroyed by stack unwinding and is never cleared.
template <class T>
class GuardedSlot {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) slot_->poisoned_ = true;
    }
    T& operator*() const { return slot_->value_; }
    T* operator->() const { return &slot_->value_; }

   private:
    friend class GuardedSlot;
    explicit Guard(GuardedSlot* slot)
        : slot_(slot), lock_(slot->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    GuardedSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  explicit GuardedSlot(T value) : value_(std::move(value)) {}

  // The guard, or nullopt when the slot is poisoned (the lock is given up at once).
  std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }
  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// The comparison of every stored project with its folder, which rescans
// each that differs on a thread of its own (modules/watcher). Known here by
// what an unlock, a lock and a command ask of it, so that the workspace asks
// without depending on the module that does it.
class ProjectComparison {
 public:
  virtual ~ProjectComparison() = default;
  // Asks for a run over every project and answers its number, which the
  // run's end tells. A run asked for while one goes follows it. Io when the
  // thread of the runs cannot be started.
  virtual Result<std::uint64_t> request_run() = 0;
  // Ends the run that goes before it writes anything more, drops the runs
  // asked for, and returns once no run goes.
  virtual void stop_runs() = 0;
};

class AppState {
 public:
  using KeySlot = GuardedSlot<std::optional<SecretBuffer>>;
  // Shared, not unique: the ground never sees the connection's definition, so
  // the deleter must come from whoever opened it.
  using DatabaseSlot = GuardedSlot<std::shared_ptr<Connection>>;
  using WatcherSlot = GuardedSlot<std::shared_ptr<ProjectWatcher>>;
  using ComparisonSlot = GuardedSlot<std::shared_ptr<ProjectComparison>>;

  explicit AppState(std::shared_ptr<Connection> database);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  KeySlot workspace_key{std::nullopt};
  DatabaseSlot database;
  WatcherSlot project_watcher{nullptr};
  // Last, so that it goes first: its runs use the slots above.
  ComparisonSlot project_comparison{nullptr};
};

// Takes the database lock: "database lock poisoned" when poisoned.
Result<AppState::DatabaseSlot::Guard> lock_database(AppState& state);
// Takes the workspace-key lock: "workspace lock poisoned" when poisoned.
Result<AppState::KeySlot::Guard> lock_workspace_key(AppState& state);

// Whether the workspace-key slot holds a key.
Result<bool> is_workspace_unlocked(AppState& state);
// A new copy of the key (Locked when the slot is empty). The copy is
// independent of the slot: locking the workspace does not change it.
Result<SecretBuffer> current_workspace_key(AppState& state);

}  // namespace keyloft
