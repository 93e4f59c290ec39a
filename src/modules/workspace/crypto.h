// The workspace's cryptography: the Argon2id key derivation from a
// passphrase, AES-256-GCM encryption of every stored secret as an
// EncryptedValue, the decryption of an env entry's stored value (bound to its
// project, file and key by the associated data), and the SHA-256 file hash
// that guards every write-back.
//
// Keys, passphrases and plaintexts are held in SecretBuffer so that they are
// zero-filled when released; none of these operations keeps any state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

inline constexpr std::string_view kEncryptionAlgorithm = "AES-256-GCM";
inline constexpr std::int64_t kEncryptionKeyVersion = 1;
inline constexpr std::size_t kWorkspaceKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// The name recorded beside a salt (workspace metadata, bundle envelopes).
inline constexpr std::string_view kKdfName = "Argon2id";
// Salts this program creates; derive_key accepts any salt of 8 bytes or more.
inline constexpr std::size_t kNewSaltBytes = 16;

// One encrypted item. nonce, ciphertext and tag are padded standard Base64;
// the associated data travels with the record but is never stored: readers
// rebuild it from the owning row.
struct EncryptedValue {
  std::string algorithm;
  std::string nonce;
  std::string ciphertext;
  std::string tag;
  std::string associated_data;
  std::int64_t key_version = 0;
};

// The 32-byte key of Argon2id (version 0x13, 19,456 KiB, 2 passes, 1 lane)
// over the passphrase bytes as given and the salt decoded from Base64.
// Fails with Message "invalid base64 data" for a salt text that does not
// decode, and with Crypto for a salt under 8 bytes or a failing derivation.
Result<SecretBuffer> derive_key(std::string_view passphrase, std::string_view salt_base64);
inline Result<SecretBuffer> derive_key(const SecretBuffer& passphrase, std::string_view salt_base64) {
  return derive_key(passphrase.view(), salt_base64);
}

// A fresh random salt of kNewSaltBytes as Base64 text (24 characters);
// Crypto when the system's random source fails.
Result<std::string> new_salt_base64();

// Encrypts under a fresh random nonce. Crypto for a key that is not 32 bytes,
// inputs over 64 GiB, or a random source that cannot deliver the nonce.
Result<EncryptedValue> encrypt_value(const SecretBuffer& key, std::string_view plaintext,
                                     std::string_view associated_data);

// The plaintext of `record`. Checks in this order, the first failure wins:
// algorithm "AES-256-GCM" and key version 1 (Crypto); a 32-byte key (Crypto);
// the nonce decodes (Message "invalid base64 data") to 12 bytes (Crypto);
// ciphertext, then tag decode (Message); authentication (Crypto). The tag is
// taken as the last 16 bytes of ciphertext followed by tag.
Result<SecretBuffer> decrypt_value(const SecretBuffer& key, const EncryptedValue& record);

// "{project_id}/{env_file_id}/{key_name}": binds a stored value to its place,
// so a value copied to another row or kept under a renamed key fails to decrypt.
std::string entry_associated_data(std::string_view project_id, std::string_view env_file_id,
                                  std::string_view key_name);

// Decrypts an entry's stored texts with the entry's associated data; the
// value must be valid UTF-8 (else Crypto). Errors as for decrypt_value.
Result<SecretBuffer> decrypt_entry_value(const SecretBuffer& key, std::string_view project_id,
                                         std::string_view env_file_id, std::string_view key_name,
                                         std::string_view nonce, std::string_view ciphertext,
                                         std::string_view tag);

// decrypt_entry_value for many entries under one key: the cipher is set up
// for the key once and given only each value's nonce after that, which costs
// less than the value's own decryption. The cipher's state, with the key's
// schedule, is wiped when the opener goes. Results and errors as for
// decrypt_entry_value.
class EntryValueOpener {
 public:
  explicit EntryValueOpener(const SecretBuffer& key);
  ~EntryValueOpener();
  EntryValueOpener(const EntryValueOpener&) = delete;
  EntryValueOpener& operator=(const EntryValueOpener&) = delete;

  Result<SecretBuffer> open(std::string_view project_id, std::string_view env_file_id,
                            std::string_view key_name, std::string_view nonce, std::string_view ciphertext,
                            std::string_view tag);

 private:
  struct Context;
  const SecretBuffer& key_;
  std::unique_ptr<Context> context_;
};

// The plain value of the stored entry `entry_id`. The caller holds the
// database lock. An unknown id is Database "Query returned no rows".
Result<SecretBuffer> decrypt_stored_entry(Connection& connection, const SecretBuffer& key,
                                          std::string_view entry_id);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits (the file hash).
std::string hash_content(std::string_view bytes);

}  // namespace keyloft
