// The workspace lifecycle: creating the workspace under its passphrase,
// checking a passphrase against the stored verifier, holding the derived key
// in AppState while unlocked and wiping it on lock, and the trusted-device
// credential that keeps the passphrase in the system's credential store so
// the workspace can be unlocked without typing it.
//
// Lock order wherever two locks are held: the database lock first, then the
// workspace-key lock, which is held only to store, test or wipe the key.
// Passphrases and keys stay in SecretBuffer on every path (they are
// zero-filled when released).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class AppState;
class Connection;
class CredentialStore;

// The trusted-device credential: the store entry of the application
// identifier (the service) and this user.
inline constexpr std::string_view kTrustedDeviceUser = "workspace-passphrase";

// The verifier: a fixed text encrypted under the workspace key at creation.
// A passphrase is right when its key decrypts it back to exactly this text.
// Changing either constant makes every existing workspace unopenable.
inline constexpr std::string_view kVerifierText = "keyloft-workspace-verifier";
inline constexpr std::string_view kVerifierAssociatedData = "keyloft-verifier-1";

// The reply of every workspace command.
struct WorkspaceStatus {
  bool initialized = false;
  bool unlocked = false;
  bool trusted_device = false;

  bool operator==(const WorkspaceStatus&) const = default;
};

// {"initialized":..,"unlocked":..,"trusted_device":..} in that order.
nlohmann::ordered_json write_workspace_status(const WorkspaceStatus& status);

// The refusal of a passphrase that would create a workspace while it is
// blank (nothing left after Unicode white space is trimmed from both ends):
// Message "passphrase is required to encrypt imported secrets".
Status require_new_workspace_passphrase(std::string_view passphrase);

// The 32-byte workspace key for `passphrase`, used exactly as given.
// With a stored workspace: the stored salt's failures of derive_key come
// back unchanged ("invalid base64 data", Crypto); a key that does not open
// the verifier is InvalidPassphrase. Without one: a blank passphrase is
// refused (require_new_workspace_passphrase), otherwise the workspace is
// created under a fresh salt; the row is written last, so a failure leaves
// nothing behind. The caller holds the database lock.
Result<SecretBuffer> unlock_or_create_workspace(Connection& connection, const SecretBuffer& passphrase);

// `initialized` from the database, `unlocked` as given, `trusted_device`
// whether the credential can be read now (any failure only makes it false).
Result<WorkspaceStatus> read_workspace_status(Connection& connection, CredentialStore& credentials,
                                              bool unlocked);

// The stored passphrase. Locked when none is stored; Message "credential
// store unavailable: {}" or "trusted device unavailable: {}" with the
// store's text otherwise.
Result<SecretBuffer> load_trusted_passphrase(CredentialStore& credentials);

// Stores `passphrase` as the credential, replacing any stored one. Message
// "credential store unavailable: {}" or "failed to trust this device: {}".
Status store_trusted_passphrase(CredentialStore& credentials, const SecretBuffer& passphrase);

// Removes the credential; nothing stored counts as done. Message
// "credential store unavailable: {}" or "failed to forget trusted device: {}".
Status delete_trusted_passphrase(CredentialStore& credentials);

// Puts `key` into the workspace-key slot in place of any key held there (the
// old one is wiped). Takes the workspace-key lock alone.
Status store_workspace_key(AppState& state, SecretBuffer key);

// What every unlock does once its key is held: releases the folder watcher,
// so that the first detail after the unlock compares its project's folder
// with what is stored, and asks the project comparison for a run, so that the
// project list and the key search take in what changed in every project
// while the workspace was locked or the program closed. Takes the watcher
// lock, then the comparison lock, one after the other, and waits for
// neither's work: a caller holding the database lock keeps the lock order. A
// poisoned slot, or a run that cannot start, is passed over.
void release_watcher_and_compare_projects(AppState& state);

// The command bodies. Each takes its locks itself, in the order above, and
// releases them on every path.

// The status, with `unlocked` from the key slot.
Result<WorkspaceStatus> workspace_status(AppState& state, CredentialStore& credentials);
// Unlocks (or creates) the workspace with `passphrase` and holds its key. A
// failure leaves a held key in place.
Result<WorkspaceStatus> unlock_workspace(AppState& state, CredentialStore& credentials,
                                         const SecretBuffer& passphrase);
// As unlock_workspace with the stored passphrase; Locked when none is stored.
// Replies all three flags true without reading anything again.
Result<WorkspaceStatus> unlock_with_trusted_device(AppState& state, CredentialStore& credentials);
// Stops the project comparison's runs, takes the key out of the slot and
// zero-fills it, then reads the status. The key is wiped even when the
// status read fails.
Result<WorkspaceStatus> lock_workspace(AppState& state, CredentialStore& credentials);
// Removes the credential (before any lock is taken), then reads the status.
// The workspace key is not touched.
Result<WorkspaceStatus> forget_trusted_device(AppState& state, CredentialStore& credentials);

// Whether the usage-analytics key this build carries turns analytics on
// (analytics_switch). The same answer for the whole process; no environment
// variable is consulted.
bool analytics_enabled();

}  // namespace keyloft
