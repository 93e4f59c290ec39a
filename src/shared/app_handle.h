// AppHandle is what the core asks of the shell that hosts it: the state
// registry, the main window's default icon, the application-data folder, the
// usage-analytics queue and the event emitter. The desktop shell and the
// headless harness each provide one, so the setup hook and the commands run
// the same under both.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/app_error.h"

namespace keyloft {

class AppState;
class CredentialStore;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The state registry: holds the one AppState for the life of the process.
  virtual void manage_state(std::shared_ptr<AppState> state) = 0;
  // The registered state, or null before the setup hook registered it.
  virtual std::shared_ptr<AppState> state() const = 0;

  // Sets the configured default icon on the window labelled "main" when both
  // exist; nothing to do otherwise. A failure is the shell's own error.
  virtual Status set_main_window_default_icon() = 0;

  // The application-data folder (not created here).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // Queues a usage-analytics event; false when no client is registered.
  virtual bool track_event(const std::string& name, const nlohmann::json& properties) = 0;

  // The operating system's credential store (the Secret Service here, or an
  // in-memory store under the harness's --memory-credentials and in tests).
  virtual CredentialStore& credential_store() = 0;

  // Emits an event to every window. May be called from any thread; the
  // payload is a JSON text.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace keyloft
