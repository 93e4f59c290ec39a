#include "modules/workspace/workspace.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "platform/analytics_client.h"
#include "platform/app_data_dir.h"
#include "platform/credential_store.h"
#include "shared/app_state.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

static_assert(kVerifierText.size() == 26 && kVerifierAssociatedData.size() == 18);

namespace {

// The stored texts an unlock needs; kdf and key_version are not consulted.
struct StoredVerifier {
  std::string kdf_salt;
  std::string nonce;
  std::string ciphertext;
  std::string tag;
};

Result<std::optional<StoredVerifier>> read_stored_verifier(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement select,
                      connection.prepare("SELECT kdf_salt, verifier_nonce, verifier_ciphertext, verifier_tag "
                                         "FROM workspace_metadata WHERE id = 1"));
  KL_ASSIGN_OR_RETURN(bool found, select.step());
  if (!found) return std::optional<StoredVerifier>();
  StoredVerifier stored;
  KL_ASSIGN_OR_RETURN(stored.kdf_salt, select.text(0));
  KL_ASSIGN_OR_RETURN(stored.nonce, select.text(1));
  KL_ASSIGN_OR_RETURN(stored.ciphertext, select.text(2));
  KL_ASSIGN_OR_RETURN(stored.tag, select.text(3));
  return std::optional<StoredVerifier>(std::move(stored));
}

Result<SecretBuffer> unlock_stored_workspace(const StoredVerifier& stored, const SecretBuffer& passphrase) {
  // A damaged salt is reported as itself, not as a wrong passphrase.
  KL_ASSIGN_OR_RETURN(SecretBuffer key, derive_key(passphrase, stored.kdf_salt));
  EncryptedValue verifier;
  verifier.algorithm = kEncryptionAlgorithm;
  verifier.nonce = stored.nonce;
  verifier.ciphertext = stored.ciphertext;
  verifier.tag = stored.tag;
  verifier.associated_data = kVerifierAssociatedData;
  verifier.key_version = kEncryptionKeyVersion;
  Result<SecretBuffer> plaintext = decrypt_value(key, verifier);
  // Whatever made the verifier fail (wrong key, damaged texts), the user can
  // only act on "the passphrase did not open it".
  if (!plaintext.ok() || plaintext.value().view() != kVerifierText) return AppError::invalid_passphrase();
  return key;
}

Result<SecretBuffer> create_workspace(Connection& connection, const SecretBuffer& passphrase) {
  KL_TRY(require_new_workspace_passphrase(passphrase.view()));
  KL_ASSIGN_OR_RETURN(std::string salt, new_salt_base64());
  KL_ASSIGN_OR_RETURN(SecretBuffer key, derive_key(passphrase, salt));
  KL_ASSIGN_OR_RETURN(EncryptedValue verifier, encrypt_value(key, kVerifierText, kVerifierAssociatedData));
  const std::string now = now_rfc3339();
  KL_ASSIGN_OR_RETURN(Statement insert,
                      connection.prepare("INSERT INTO workspace_metadata (id, kdf, kdf_salt, verifier_nonce, "
                                         "verifier_ciphertext, verifier_tag, key_version, created_at, "
                                         "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
  insert.bind(1, kKdfName)
      .bind(2, salt)
      .bind(3, verifier.nonce)
      .bind(4, verifier.ciphertext)
      .bind(5, verifier.tag)
      .bind(6, verifier.key_version)
      .bind(7, now);
  KL_TRY(insert.run());
  return key;
}

Result<std::unique_ptr<CredentialEntry>> open_trusted_entry(CredentialStore& credentials) {
  auto entry = credentials.open_entry(kAppIdentifier, kTrustedDeviceUser);
  if (!entry.ok()) return AppError::message("credential store unavailable: " + entry.error().text());
  return std::move(entry).value();
}

}  // namespace

nlohmann::ordered_json write_workspace_status(const WorkspaceStatus& status) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["initialized"] = status.initialized;
  reply["unlocked"] = status.unlocked;
  reply["trusted_device"] = status.trusted_device;
  return reply;
}

Status require_new_workspace_passphrase(std::string_view passphrase) {
  if (trim_white_space(passphrase).empty()) {
    return AppError::message("passphrase is required to encrypt imported secrets");
  }
  return {};
}

Result<SecretBuffer> unlock_or_create_workspace(Connection& connection, const SecretBuffer& passphrase) {
  KL_ASSIGN_OR_RETURN(std::optional<StoredVerifier> stored, read_stored_verifier(connection));
  if (stored) return unlock_stored_workspace(*stored, passphrase);
  return create_workspace(connection, passphrase);
}

Result<WorkspaceStatus> read_workspace_status(Connection& connection, CredentialStore& credentials,
                                              bool unlocked) {
  KL_ASSIGN_OR_RETURN(Statement count, connection.prepare("SELECT COUNT(*) FROM workspace_metadata"));
  KL_ASSIGN_OR_RETURN(bool has_row, count.step());
  if (!has_row) return no_rows_error();
  KL_ASSIGN_OR_RETURN(std::int64_t rows, count.integer(0));
  WorkspaceStatus status;
  status.initialized = rows > 0;
  status.unlocked = unlocked;
  // Only whether it can be read matters; the passphrase is wiped at once.
  status.trusted_device = load_trusted_passphrase(credentials).ok();
  return status;
}

Result<SecretBuffer> load_trusted_passphrase(CredentialStore& credentials) {
  KL_ASSIGN_OR_RETURN(std::unique_ptr<CredentialEntry> entry, open_trusted_entry(credentials));
  CredentialResult<SecretBuffer> secret = entry->get_secret();
  if (secret.ok()) return std::move(secret).value();
  if (secret.error().is_no_entry()) return AppError::locked();
  return AppError::message("trusted device unavailable: " + secret.error().text());
}

Status store_trusted_passphrase(CredentialStore& credentials, const SecretBuffer& passphrase) {
  KL_ASSIGN_OR_RETURN(std::unique_ptr<CredentialEntry> entry, open_trusted_entry(credentials));
  CredentialResult<void> stored = entry->set_secret(passphrase.view());
  if (!stored.ok()) return AppError::message("failed to trust this device: " + stored.error().text());
  return {};
}

Status delete_trusted_passphrase(CredentialStore& credentials) {
  KL_ASSIGN_OR_RETURN(std::unique_ptr<CredentialEntry> entry, open_trusted_entry(credentials));
  CredentialResult<void> deleted = entry->delete_credential();
  if (!deleted.ok() && !deleted.error().is_no_entry()) {
    return AppError::message("failed to forget trusted device: " + deleted.error().text());
  }
  return {};
}

Status store_workspace_key(AppState& state, SecretBuffer key) {
  {
    KL_ASSIGN_OR_RETURN(auto slot, lock_workspace_key(state));
    // Assigning over a held key wipes the old key's memory.
    *slot = std::move(key);
  }
  return {};
}

void release_watcher_and_compare_projects(AppState& state) {
  // A change the folder watcher told while the workspace was locked could
  // not be taken in (a rescan needs the key). Releasing the watcher makes
  // the next detail follow its project anew, which compares the folder with
  // what is stored and tells what differs.
  if (auto watcher = state.project_watcher.lock()) (*watcher)->reset();
  if (auto comparison = state.project_comparison.lock(); comparison && **comparison) {
    (void)(**comparison)->request_run();
  }
}

namespace {

// Outside every lock of the state: a run that goes finishes its rescan under
// the database lock first.
void stop_project_comparison(AppState& state) {
  std::shared_ptr<ProjectComparison> comparison;
  if (auto slot = state.project_comparison.lock()) comparison = **slot;
  if (comparison) comparison->stop_runs();
}

}  // namespace

Result<WorkspaceStatus> workspace_status(AppState& state, CredentialStore& credentials) {
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  KL_ASSIGN_OR_RETURN(bool unlocked, is_workspace_unlocked(state));
  return read_workspace_status(**database, credentials, unlocked);
}

Result<WorkspaceStatus> unlock_workspace(AppState& state, CredentialStore& credentials,
                                         const SecretBuffer& passphrase) {
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  KL_ASSIGN_OR_RETURN(SecretBuffer key, unlock_or_create_workspace(**database, passphrase));
  KL_TRY(store_workspace_key(state, std::move(key)));
  release_watcher_and_compare_projects(state);
  WorkspaceStatus status;
  status.initialized = true;
  status.unlocked = true;
  status.trusted_device = load_trusted_passphrase(credentials).ok();
  return status;
}

Result<WorkspaceStatus> unlock_with_trusted_device(AppState& state, CredentialStore& credentials) {
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  Result<SecretBuffer> key = AppError::locked();
  {
    // The passphrase is released (wiped) right after the derivation.
    KL_ASSIGN_OR_RETURN(SecretBuffer passphrase, load_trusted_passphrase(credentials));
    key = unlock_or_create_workspace(**database, passphrase);
  }
  if (!key.ok()) return std::move(key).error();
  KL_TRY(store_workspace_key(state, std::move(key).value()));
  release_watcher_and_compare_projects(state);
  return WorkspaceStatus{true, true, true};
}

Result<WorkspaceStatus> lock_workspace(AppState& state, CredentialStore& credentials) {
  {
    // Never held together with the database lock.
    KL_ASSIGN_OR_RETURN(auto slot, lock_workspace_key(state));
    if (slot->has_value()) {
      (*slot)->wipe();
      slot->reset();
    }
  }
  // Nothing is written for the workspace once it is locked. The key goes
  // first, so that a walk held up by a slow folder does not keep it: a run
  // rescans only with the key, and finishes a rescan it began with its own
  // copy before this returns.
  stop_project_comparison(state);
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  return read_workspace_status(**database, credentials, false);
}

Result<WorkspaceStatus> forget_trusted_device(AppState& state, CredentialStore& credentials) {
  KL_TRY(delete_trusted_passphrase(credentials));
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  KL_ASSIGN_OR_RETURN(bool unlocked, is_workspace_unlocked(state));
  return read_workspace_status(**database, credentials, unlocked);
}

bool analytics_enabled() {
  return analytics_switch(KEYLOFT_ANALYTICS_KEY);
}

}  // namespace keyloft
