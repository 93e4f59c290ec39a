// CredentialStore is the operating system's store of secrets as the core sees
// it: entries named by a service and a user, each holding one secret text.
// The Secret Service (libsecret) serves it on the desktop; an in-memory store
// serves tests and the headless harness. A missing entry is its own failure
// kind, so callers can tell "nothing stored" from a store that does not work.
#pragma once

#include <cassert>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "shared/secret_buffer.h"

namespace keyloft {

// A failure of the credential store, with the text the user may read inside
// the caller's own template.
class CredentialError {
 public:
  enum class Kind {
    NoEntry,
    PlatformFailure,
    NoStorageAccess,
    BadEncoding,
    BadDataFormat,
    BadStoreFormat,
    TooLong,
    Invalid,
    Ambiguous,
    NoDefaultStore,
    NotSupported,
  };

  static CredentialError no_entry() { return {Kind::NoEntry, "No matching credential found"}; }
  static CredentialError platform_failure(std::string_view detail) {
    return {Kind::PlatformFailure, "Platform failure: " + std::string(detail)};
  }
  static CredentialError no_storage_access(std::string_view detail) {
    return {Kind::NoStorageAccess, "Couldn't access platform storage: " + std::string(detail)};
  }
  static CredentialError bad_encoding() { return {Kind::BadEncoding, "Password data is not valid UTF-8"}; }
  static CredentialError bad_data_format(std::string_view detail) {
    return {Kind::BadDataFormat, "Secret data is malformed: " + std::string(detail)};
  }
  static CredentialError bad_store_format(std::string_view detail) {
    return {Kind::BadStoreFormat, "Store data is malformed: " + std::string(detail)};
  }
  static CredentialError too_long(std::string_view attribute, std::size_t limit) {
    return {Kind::TooLong, "Value of '" + std::string(attribute) + "' is longer than the platform limit of " +
                               std::to_string(limit) + " chars"};
  }
  static CredentialError invalid(std::string_view attribute, std::string_view reason) {
    return {Kind::Invalid, "Value of '" + std::string(attribute) + "' is invalid: " + std::string(reason)};
  }
  static CredentialError ambiguous(std::size_t count, std::string_view matches) {
    return {Kind::Ambiguous,
            "Entry is matched by " + std::to_string(count) + " credentials: " + std::string(matches)};
  }
  static CredentialError no_default_store() {
    return {Kind::NoDefaultStore, "No default store has been set, so cannot search or create entries"};
  }
  static CredentialError not_supported(std::string_view detail) {
    return {Kind::NotSupported, "Unsupported: " + std::string(detail)};
  }

  Kind kind() const { return kind_; }
  bool is_no_entry() const { return kind_ == Kind::NoEntry; }
  const std::string& text() const { return text_; }

  bool operator==(const CredentialError&) const = default;

 private:
  CredentialError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A value or a CredentialError. Kept apart from Result<T> because the
// callers turn these failures into their own templates, and the no-entry case
// must survive until they do.
template <class T>
class [[nodiscard]] CredentialResult {
 public:
  CredentialResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}                // NOLINT
  CredentialResult(CredentialError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const CredentialError& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, CredentialError> v_;
};

template <>
class [[nodiscard]] CredentialResult<void> {
 public:
  CredentialResult() = default;
  CredentialResult(CredentialError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  const CredentialError& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<CredentialError> error_;
};

// One entry of a store, named by service and user. Must not outlive its store.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // The stored secret as UTF-8 text; NoEntry when nothing is stored.
  virtual CredentialResult<SecretBuffer> get_secret() = 0;
  // Stores `secret`, creating the entry or replacing what it held.
  virtual CredentialResult<void> set_secret(std::string_view secret) = 0;
  // Removes the entry's secret; NoEntry when nothing was stored.
  virtual CredentialResult<void> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry for `service` and `user`. Fails when the names are not usable
  // or the store cannot be reached at all; opening never creates anything.
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                        std::string_view user) = 0;

  // Starts reaching the store on a thread of its own, so that the first
  // operation finds it reached instead of waiting for that itself; what
  // every operation answers stays the same. A host calls it once, at
  // start-up. Nothing to do for a store in this process.
  virtual void reach_in_background() {}
};

// The Secret Service of the user's session, through libsecret. Each entry
// operation gets at most `call_timeout` and never asks the user anything: a
// locked keyring, a missing default keyring, an absent or stuck service is
// reported as a failure. Once reached, the service and its session are kept
// for the process (libsecret's own), so only the first operation, or
// reach_in_background(), waits for a connection to the session bus and the
// session's key exchange.
inline constexpr std::chrono::milliseconds kSecretServiceCallTimeout{5000};
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds call_timeout = kSecretServiceCallTimeout);

// A store that keeps secrets in this process only (tests, the headless harness).
std::unique_ptr<CredentialStore> make_memory_credential_store();

// The in-memory store, with failures that tests can inject.
class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Operation { Open, Get, Set, Delete };

  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                std::string_view user) override;

  // Makes every later `operation` fail with `error` until cleared.
  void inject_failure(Operation operation, CredentialError error);
  void clear_failures() { failures_.clear(); }

  // Whether a secret is stored for the pair (for tests).
  bool contains(std::string_view service, std::string_view user) const;

 private:
  friend class MemoryCredentialEntry;
  using Key = std::pair<std::string, std::string>;

  std::optional<CredentialError> failure_for(Operation operation) const;

  std::map<Key, SecretBuffer> secrets_;
  std::map<Operation, CredentialError> failures_;
};

}  // namespace keyloft
