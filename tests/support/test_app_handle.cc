/*
 * The methods here share one mutex, so a test can set answers and read records while other threads
 * call the handle. The controls store what the AppHandle overrides answer later. Those overrides
 * note their calls and events, which the getters hand back as copies taken under the lock.
 * Emitting also signals a condition variable, so a test can wait for events from background
 * threads.
 */
#include "support/test_app_handle.h"

#include <utility>

namespace keyloft {

TestAppHandle::TestAppHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

void TestAppHandle::fail_app_data_dir(AppError error) {
  std::lock_guard lock(mutex_);
  data_dir_error_ = std::move(error);
}

void TestAppHandle::fail_window_icon(AppError error) {
  std::lock_guard lock(mutex_);
  icon_error_ = std::move(error);
}

void TestAppHandle::set_analytics_client_registered(bool registered) {
  std::lock_guard lock(mutex_);
  analytics_client_ = registered;
}

void TestAppHandle::set_credential_store(CredentialStore* store) {
  std::lock_guard lock(mutex_);
  credential_store_ = store;
}

int TestAppHandle::manage_state_calls() const {
  std::lock_guard lock(mutex_);
  return manage_state_calls_;
}

int TestAppHandle::window_icon_calls() const {
  std::lock_guard lock(mutex_);
  return window_icon_calls_;
}

std::vector<TestAppHandle::TrackedEvent> TestAppHandle::tracked_events() const {
  std::lock_guard lock(mutex_);
  return tracked_;
}

std::vector<TestAppHandle::EmittedEvent> TestAppHandle::emitted_events() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

// The predicate runs before the first wait, so events emitted earlier count too. The total starts
// again at clear_events().
bool TestAppHandle::wait_for_emitted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return emitted_cv_.wait_for(lock, timeout, [&] { return emitted_.size() >= count; });
}

// The call counters and the registered state stay as they are.
void TestAppHandle::clear_events() {
  std::lock_guard lock(mutex_);
  tracked_.clear();
  emitted_.clear();
}

void TestAppHandle::manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  // Counts refused registrations too: two calls give 2, while state() still answers the first one.
  ++manage_state_calls_;
  // Like the shell's registry: the first registration of a type stays.
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> TestAppHandle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Status TestAppHandle::set_main_window_default_icon() {
  std::lock_guard lock(mutex_);
  // Counted before the failure is answered, so a failed attempt shows as well.
  ++window_icon_calls_;
  if (icon_error_) return *icon_error_;
  return {};
}

Result<std::filesystem::path> TestAppHandle::app_data_dir() const {
  std::lock_guard lock(mutex_);
  if (data_dir_error_) return *data_dir_error_;
  return data_dir_;
}

bool TestAppHandle::track_event(const std::string& name, const nlohmann::json& properties) {
  std::lock_guard lock(mutex_);
  // Without a client the event is dropped, not recorded.
  if (!analytics_client_) return false;
  tracked_.push_back({name, properties});
  return true;
}

// The lock covers only the choice of store; callers use the reference after it is released.
CredentialStore& TestAppHandle::credential_store() {
  std::lock_guard lock(mutex_);
  return credential_store_ != nullptr ? *credential_store_ : memory_credentials_;
}

void TestAppHandle::emit(const std::string& event, const std::string& payload_json) {
  {
    // The inner block frees the mutex before the notify, so a woken waiter can take it at once.
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, payload_json});
  }
  emitted_cv_.notify_all();
}

}  // namespace keyloft
