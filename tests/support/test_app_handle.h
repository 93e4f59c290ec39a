// An in-memory host for tests: records what the core registers, queues and
// emits, answers the data folder (or a resolver failure) it was given, and
// keeps credentials in memory. Safe to use from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "shared/app_error.h"
#include "shared/app_handle.h"

namespace keyloft {

class TestAppHandle : public AppHandle {
 public:
  struct TrackedEvent {
    std::string name;
    nlohmann::json properties;
  };
  struct EmittedEvent {
    std::string event;
    std::string payload_json;
  };

  // `data_dir` is what app_data_dir() answers; it is not created.
  explicit TestAppHandle(std::filesystem::path data_dir);
  // A registered state may hold a watcher whose threads emit through this
  // handle: release it before the recorded events and their lock go.
  ~TestAppHandle() override { state_.reset(); }

  // Test controls.
  void fail_app_data_dir(AppError error);
  void fail_window_icon(AppError error);
  // Whether a usage-analytics client is registered (track_event's answer).
  void set_analytics_client_registered(bool registered);
  // The handle's own in-memory credential store, answered by
  // credential_store() unless another store was set.
  MemoryCredentialStore& memory_credentials() { return memory_credentials_; }
  // Answers `store` from credential_store() instead (null: the own store
  // again); it must outlive the handle's use.
  void set_credential_store(CredentialStore* store);

  // What the core did.
  int manage_state_calls() const;
  int window_icon_calls() const;
  std::vector<TrackedEvent> tracked_events() const;
  std::vector<EmittedEvent> emitted_events() const;
  // Waits until at least `count` events were emitted; false on time-out.
  bool wait_for_emitted(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_events();

  // AppHandle.
  void manage_state(std::shared_ptr<AppState> state) override;
  std::shared_ptr<AppState> state() const override;
  Status set_main_window_default_icon() override;
  Result<std::filesystem::path> app_data_dir() const override;
  bool track_event(const std::string& name, const nlohmann::json& properties) override;
  CredentialStore& credential_store() override;
  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_cv_;
  std::filesystem::path data_dir_;
  std::optional<AppError> data_dir_error_;
  std::optional<AppError> icon_error_;
  bool analytics_client_ = true;
  MemoryCredentialStore memory_credentials_;
  CredentialStore* credential_store_ = nullptr;
  std::shared_ptr<AppState> state_;
  int manage_state_calls_ = 0;
  int window_icon_calls_ = 0;
  std::vector<TrackedEvent> tracked_;
  std::vector<EmittedEvent> emitted_;
};

}  // namespace keyloft
