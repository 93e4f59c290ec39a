#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace keyloft {

// ---------------------------------------------------------------------------
// In-memory store.

class MemoryCredentialEntry : public CredentialEntry {
 public:
  MemoryCredentialEntry(MemoryCredentialStore& store, MemoryCredentialStore::Key key)
      : store_(store), key_(std::move(key)) {}

  CredentialResult<SecretBuffer> get_secret() override {
    if (auto failure = store_.failure_for(MemoryCredentialStore::Operation::Get)) return *failure;
    auto found = store_.secrets_.find(key_);
    if (found == store_.secrets_.end()) return CredentialError::no_entry();
    return found->second.clone();
  }

  CredentialResult<void> set_secret(std::string_view secret) override {
    if (auto failure = store_.failure_for(MemoryCredentialStore::Operation::Set)) return *failure;
    store_.secrets_.insert_or_assign(key_, SecretBuffer(secret));
    return {};
  }

  CredentialResult<void> delete_credential() override {
    if (auto failure = store_.failure_for(MemoryCredentialStore::Operation::Delete)) return *failure;
    if (store_.secrets_.erase(key_) == 0) return CredentialError::no_entry();
    return {};
  }

 private:
  MemoryCredentialStore& store_;
  MemoryCredentialStore::Key key_;
};

CredentialResult<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open_entry(std::string_view service,
                                                                                     std::string_view user) {
  if (auto failure = failure_for(Operation::Open)) return *failure;
  if (service.empty()) return CredentialError::invalid("service", "cannot be empty");
  if (user.empty()) return CredentialError::invalid("user", "cannot be empty");
  return std::unique_ptr<CredentialEntry>(
      std::make_unique<MemoryCredentialEntry>(*this, Key(std::string(service), std::string(user))));
}

void MemoryCredentialStore::inject_failure(Operation operation, CredentialError error) {
  failures_.insert_or_assign(operation, std::move(error));
}

bool MemoryCredentialStore::contains(std::string_view service, std::string_view user) const {
  return secrets_.count(Key(std::string(service), std::string(user))) != 0;
}

std::optional<CredentialError> MemoryCredentialStore::failure_for(Operation operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

std::unique_ptr<CredentialStore> make_memory_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

// ---------------------------------------------------------------------------
// Secret Service store.

namespace {

// A D-Bus call to a service that is being activated, or to a keyring daemon
// that hangs, can otherwise block the window's thread (where commands run)
// for as long as D-Bus waits; every store operation is cut off instead.
constexpr const char* kTimeoutText = "the Secret Service did not answer in time";

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.korli.keyloft-app.Credential";
    // Items stored under the same service and user by other tools match too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "username";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Cancels the operation's D-Bus calls once the time is up. One per store
// operation; the watchdog thread only ever calls g_cancellable_cancel, which
// is safe from any thread.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    watchdog_.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() { return cancellable_.get(); }
  bool expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

bool is_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_NO_REPLY ||
           error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT ||
           error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_NETWORK;
  }
  if (error->domain == G_IO_ERROR) {
    return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CLOSED ||
           error->code == G_IO_ERROR_CONNECTION_REFUSED;
  }
  return false;
}

// `reaching` is true while the service itself is being reached, where every
// failure means the storage cannot be used at all.
CredentialError from_gerror(GErrorPtr error, CallDeadline& deadline, bool reaching) {
  if (deadline.expired()) return CredentialError::no_storage_access(kTimeoutText);
  if (!error) return CredentialError::platform_failure("the Secret Service gave no answer");
  g_dbus_error_strip_remote_error(error.get());
  std::string message = error->message != nullptr ? error->message : "unknown failure";
  if (reaching || is_unreachable(error.get())) return CredentialError::no_storage_access(message);
  return CredentialError::platform_failure(message);
}

std::optional<CredentialError> check_name(std::string_view attribute, std::string_view value) {
  if (value.empty()) return CredentialError::invalid(attribute, "cannot be empty");
  if (value.find('\0') != std::string_view::npos) {
    return CredentialError::invalid(attribute, "must not contain a NUL character");
  }
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return CredentialError::invalid(attribute, "must be UTF-8 text");
  }
  return std::nullopt;
}

class SecretServiceEntry : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user, std::chrono::milliseconds timeout)
      : service_(std::move(service)), user_(std::move(user)), timeout_(timeout) {}

  CredentialResult<SecretBuffer> get_secret() override {
    CallDeadline deadline(timeout_);
    auto connected = connect(deadline);
    if (!connected.ok()) return connected.error();
    auto found = search(connected.value().get(), deadline, /*load_secrets=*/true);
    if (!found.ok()) return found.error();
    GList* items = found.value().get();
    if (items == nullptr) return CredentialError::no_entry();
    if (items->next != nullptr) return ambiguous(items);

    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return locked_error();
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return CredentialError::platform_failure("the stored secret could not be loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) return CredentialError::bad_encoding();
    return SecretBuffer(reinterpret_cast<const unsigned char*>(bytes), length);
  }

  CredentialResult<void> set_secret(std::string_view secret) override {
    CallDeadline deadline(timeout_);
    auto connected = connect(deadline);
    if (!connected.ok()) return connected.error();

    GError* raw_error = nullptr;
    // The alias lookup never prompts, unlike the default-collection paths of
    // the password API, which would ask the user to create or unlock a keyring.
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(connected.value().get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.cancellable(), &raw_error));
    if (raw_error != nullptr || deadline.expired()) return from_gerror(GErrorPtr(raw_error), deadline, false);
    if (!collection) return CredentialError::no_default_store();
    if (secret_collection_get_locked(collection.get())) {
      return CredentialError::no_storage_access("the default keyring is locked");
    }

    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    AttributesPtr attributes = make_attributes();
    std::string label = user_ + "@" + service_;
    GObjectPtr<SecretItem> item(
        secret_item_create_sync(collection.get(), credential_schema(), attributes.get(), label.c_str(),
                                value.get(), SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw_error));
    if (!item) return from_gerror(GErrorPtr(raw_error), deadline, false);
    if (raw_error != nullptr) g_error_free(raw_error);
    return {};
  }

  CredentialResult<void> delete_credential() override {
    CallDeadline deadline(timeout_);
    auto connected = connect(deadline);
    if (!connected.ok()) return connected.error();
    auto found = search(connected.value().get(), deadline, /*load_secrets=*/false);
    if (!found.ok()) return found.error();
    GList* items = found.value().get();
    if (items == nullptr) return CredentialError::no_entry();
    // Deleting from a locked keyring would prompt; refuse before deleting any.
    for (GList* at = items; at != nullptr; at = at->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) return locked_error();
    }
    // Every match goes, so that forgetting also clears copies that made the
    // entry ambiguous.
    for (GList* at = items; at != nullptr; at = at->next) {
      GError* raw_error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), deadline.cancellable(), &raw_error)) {
        return from_gerror(GErrorPtr(raw_error), deadline, false);
      }
    }
    return {};
  }

  // Reaches the service with an open session (so that secrets travel encrypted).
  static CredentialResult<GObjectPtr<SecretService>> connect(CallDeadline& deadline) {
    GError* raw_error = nullptr;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw_error));
    if (!service || raw_error != nullptr || deadline.expired()) {
      return from_gerror(GErrorPtr(raw_error), deadline, true);
    }
    return service;
  }

 private:
  AttributesPtr make_attributes() const {
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service_.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("username"), g_strdup(user_.c_str()));
    return attributes;
  }

  // Every item with the entry's attributes, unlocked or locked; nothing is
  // unlocked on the way (that would prompt).
  CredentialResult<ItemListPtr> search(SecretService* service, CallDeadline& deadline,
                                       bool load_secrets) const {
    AttributesPtr attributes = make_attributes();
    int flags = SECRET_SEARCH_ALL;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* raw_error = nullptr;
    ItemListPtr items(secret_service_search_sync(service, credential_schema(), attributes.get(),
                                                 static_cast<SecretSearchFlags>(flags),
                                                 deadline.cancellable(), &raw_error));
    if (raw_error != nullptr || deadline.expired()) return from_gerror(GErrorPtr(raw_error), deadline, false);
    return items;
  }

  static CredentialError ambiguous(GList* items) {
    std::string paths;
    std::size_t count = 0;
    for (GList* at = items; at != nullptr; at = at->next, ++count) {
      if (!paths.empty()) paths += ", ";
      paths += g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
    }
    return CredentialError::ambiguous(count, paths);
  }

  static CredentialError locked_error() {
    return CredentialError::no_storage_access("the keyring that holds the entry is locked");
  }

  std::string service_;
  std::string user_;
  std::chrono::milliseconds timeout_;
};

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  ~SecretServiceStore() override { wait_for_reaching(); }

  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                std::string_view user) override {
    if (auto invalid = check_name("service", service)) return *invalid;
    if (auto invalid = check_name("user", user)) return *invalid;
    wait_for_reaching();
    CallDeadline deadline(timeout_);
    auto connected = SecretServiceEntry::connect(deadline);
    if (!connected.ok()) return connected.error();
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretServiceEntry>(std::string(service), std::string(user), timeout_));
  }

  // The first connection (to the session bus, the service's proxy, the
  // session's key exchange) costs more than anything the window asks at
  // start; made now, libsecret keeps what it reached and the first entry
  // finds it. A failure is not kept: the first operation then reaches the
  // service itself, as it would have, and reports what it finds.
  void reach_in_background() override {
    std::lock_guard lock(reaching_mutex_);
    if (reaching_.joinable()) return;
    // GLib makes a type on its first use, and a class on its first
    // reference, under locks that each of the two takes in the other's
    // order: the window's first D-Bus call (the application registering on
    // the session bus) making the connection's type while this thread made
    // the service's class left both waiting for ever. Both are made here,
    // on the caller's thread, so the thread below only talks to the bus.
    g_type_ensure(G_TYPE_DBUS_CONNECTION);
    g_type_class_unref(g_type_class_ref(SECRET_TYPE_SERVICE));
    try {
      reaching_ = std::thread([timeout = timeout_] {
        CallDeadline deadline(timeout);
        (void)SecretServiceEntry::connect(deadline);
      });
    } catch (const std::system_error&) {
      // Without a thread the first operation reaches the service itself.
    }
  }

 private:
  // An operation waits for a reaching in progress, so that it uses what that
  // reached instead of reaching the service a second time beside it.
  void wait_for_reaching() {
    std::lock_guard lock(reaching_mutex_);
    if (reaching_.joinable()) reaching_.join();
  }

  std::chrono::milliseconds timeout_;
  std::mutex reaching_mutex_;
  std::thread reaching_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds call_timeout) {
  return std::make_unique<SecretServiceStore>(call_timeout);
}

}  // namespace keyloft
