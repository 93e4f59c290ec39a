#include "modules/workspace/crypto.h"

#include <argon2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "modules/database/connection.h"
#include "platform/file_io.h"
#include "shared/base64.h"
#include "shared/random_bytes.h"

namespace keyloft {

namespace {

// Argon2id at the cost the workspace was designed around; changing any of
// these makes every stored workspace and bundle unreadable.
static_assert(ARGON2_VERSION_NUMBER == 0x13, "workspace keys are derived with Argon2 version 0x13");
constexpr std::uint32_t kArgonMemoryKiB = 19'456;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::uint64_t kMaxArgonInputBytes = 0xffff'ffffULL;  // lengths must fit in 32 bits

// AES-GCM's own bound is just under 2^36 bytes of plaintext per nonce; the
// same bound is kept for associated data.
constexpr std::uint64_t kMaxGcmInputBytes = 1ULL << 36;
// EVP takes int lengths, so longer inputs are fed in pieces.
constexpr std::size_t kEvpChunkBytes = 1U << 30;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Feeds `input` through EVP_EncryptUpdate/EVP_DecryptUpdate; `output` null
// makes it associated data. Skips empty input, since a null output with
// length 0 would otherwise be taken as associated data too.
template <class UpdateFn>
bool update_in_chunks(UpdateFn update, EVP_CIPHER_CTX* ctx, unsigned char* output, std::string_view input) {
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t piece = std::min(kEvpChunkBytes, input.size() - done);
    int written = 0;
    if (update(ctx, output == nullptr ? nullptr : output + done, &written, bytes_of(input) + done,
               static_cast<int>(piece)) != 1) {
      return false;
    }
    if (output != nullptr && static_cast<std::size_t>(written) != piece) return false;
    done += piece;
  }
  return true;
}

// AES-256-GCM from the default provider, looked up once: naming the cipher
// anew for every value costs more than encrypting a short one.
const EVP_CIPHER* aes_256_gcm() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_gcm();
  }();
  return cipher;
}

// A context set up for AES-256-GCM with a 12-byte nonce, or null.
CipherContext gcm_context(bool encrypt, const SecretBuffer& key, const unsigned char* nonce) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, nullptr, nullptr)
                         : EVP_DecryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) {
    return nullptr;
  }
  const int keyed = encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce)
                            : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce);
  if (keyed != 1) return nullptr;
  return ctx;
}

}  // namespace

Result<SecretBuffer> derive_key(std::string_view passphrase, std::string_view salt_base64) {
  KL_ASSIGN_OR_RETURN(const std::string salt, decode_base64(salt_base64));
  if (salt.size() < kMinSaltBytes || salt.size() > kMaxArgonInputBytes) return AppError::crypto();
  if (passphrase.size() > kMaxArgonInputBytes) return AppError::crypto();

  SecretBuffer key(kWorkspaceKeyBytes);
  const int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passphrase.data(),
                                   passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return AppError::crypto();
  return key;
}

Result<std::string> new_salt_base64() {
  std::array<unsigned char, kNewSaltBytes> salt{};
  if (!random_bytes(salt)) return AppError::crypto();
  return encode_base64(salt);
}

Result<EncryptedValue> encrypt_value(const SecretBuffer& key, std::string_view plaintext,
                                     std::string_view associated_data) {
  if (key.size() != kWorkspaceKeyBytes) return AppError::crypto();
  if (plaintext.size() > kMaxGcmInputBytes || associated_data.size() > kMaxGcmInputBytes) {
    return AppError::crypto();
  }
  // A nonce repeated under one key breaks GCM entirely, so without fresh
  // random bytes nothing is encrypted.
  std::array<unsigned char, kNonceBytes> nonce{};
  if (!random_bytes(nonce)) return AppError::crypto();

  CipherContext ctx = gcm_context(true, key, nonce.data());
  if (!ctx) return AppError::crypto();
  if (!update_in_chunks(EVP_EncryptUpdate, ctx.get(), nullptr, associated_data)) return AppError::crypto();
  std::string ciphertext(plaintext.size(), '\0');
  if (!update_in_chunks(EVP_EncryptUpdate, ctx.get(), reinterpret_cast<unsigned char*>(ciphertext.data()),
                        plaintext)) {
    return AppError::crypto();
  }
  std::array<unsigned char, 16> final_block{};
  int final_len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), final_block.data(), &final_len) != 1 || final_len != 0) {
    return AppError::crypto();
  }
  std::array<unsigned char, kTagBytes> tag{};
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return AppError::crypto();
  }

  EncryptedValue record;
  record.algorithm = std::string(kEncryptionAlgorithm);
  record.nonce = encode_base64(nonce);
  record.ciphertext = encode_base64(ciphertext);
  record.tag = encode_base64(tag);
  record.associated_data = std::string(associated_data);
  record.key_version = kEncryptionKeyVersion;
  return record;
}

namespace {

// Buffers that the values one opener opens take turns in, so that a value
// costs no allocation but its plaintext's. They hold ciphertext, nonces and
// associated data only, never a plaintext.
struct OpenBuffers {
  std::string nonce;
  std::string sealed;
  std::string associated_data;
};

// The opening of decrypt_value after its algorithm and version check, with a
// context that is set up for `key` on first use and then only given each
// new nonce; a failure lets the context go, so the next use starts afresh.
Result<SecretBuffer> open_sealed(const SecretBuffer& key, CipherContext& ctx, OpenBuffers& buffers,
                                 std::string_view nonce_base64, std::string_view ciphertext_base64,
                                 std::string_view tag_base64, std::string_view associated_data) {
  if (key.size() != kWorkspaceKeyBytes) return AppError::crypto();
  buffers.nonce.clear();
  KL_TRY(decode_base64_append(nonce_base64, buffers.nonce));
  if (buffers.nonce.size() != kNonceBytes) return AppError::crypto();
  // The record is opened as one sealed string whose last 16 bytes are the
  // tag, however the bytes were split between the two fields.
  std::string& sealed = buffers.sealed;
  sealed.clear();
  KL_TRY(decode_base64_append(ciphertext_base64, sealed));
  KL_TRY(decode_base64_append(tag_base64, sealed));
  if (sealed.size() < kTagBytes) return AppError::crypto();
  const std::string_view body = std::string_view(sealed).substr(0, sealed.size() - kTagBytes);
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(bytes_of(sealed) + body.size(), kTagBytes, tag.begin());

  const unsigned char* nonce = bytes_of(buffers.nonce);
  if (ctx) {
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1) ctx.reset();
  }
  if (!ctx) ctx = gcm_context(false, key, nonce);
  if (!ctx) return AppError::crypto();
  auto fail = [&ctx]() -> AppError {
    ctx.reset();
    return AppError::crypto();
  };
  if (!update_in_chunks(EVP_DecryptUpdate, ctx.get(), nullptr, associated_data)) return fail();
  SecretBuffer plaintext(body.size());
  if (!update_in_chunks(EVP_DecryptUpdate, ctx.get(), plaintext.data(), body)) return fail();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return fail();
  }
  std::array<unsigned char, 16> final_block{};
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), final_block.data(), &final_len) != 1) return fail();
  return plaintext;
}

}  // namespace

Result<SecretBuffer> decrypt_value(const SecretBuffer& key, const EncryptedValue& record) {
  if (record.algorithm != kEncryptionAlgorithm || record.key_version != kEncryptionKeyVersion) {
    return AppError::crypto();
  }
  CipherContext ctx;
  OpenBuffers buffers;
  return open_sealed(key, ctx, buffers, record.nonce, record.ciphertext, record.tag, record.associated_data);
}

namespace {

void write_entry_associated_data(std::string& data, std::string_view project_id, std::string_view env_file_id,
                                 std::string_view key_name) {
  data.clear();
  data.reserve(project_id.size() + env_file_id.size() + key_name.size() + 2);
  data.append(project_id).append("/").append(env_file_id).append("/").append(key_name);
}

}  // namespace

std::string entry_associated_data(std::string_view project_id, std::string_view env_file_id,
                                  std::string_view key_name) {
  std::string data;
  write_entry_associated_data(data, project_id, env_file_id, key_name);
  return data;
}

Result<SecretBuffer> decrypt_entry_value(const SecretBuffer& key, std::string_view project_id,
                                         std::string_view env_file_id, std::string_view key_name,
                                         std::string_view nonce, std::string_view ciphertext,
                                         std::string_view tag) {
  EntryValueOpener opener(key);
  return opener.open(project_id, env_file_id, key_name, nonce, ciphertext, tag);
}

struct EntryValueOpener::Context {
  CipherContext cipher;
  OpenBuffers buffers;
};

EntryValueOpener::EntryValueOpener(const SecretBuffer& key)
    : key_(key), context_(std::make_unique<Context>()) {}

EntryValueOpener::~EntryValueOpener() = default;

Result<SecretBuffer> EntryValueOpener::open(std::string_view project_id, std::string_view env_file_id,
                                            std::string_view key_name, std::string_view nonce,
                                            std::string_view ciphertext, std::string_view tag) {
  OpenBuffers& buffers = context_->buffers;
  write_entry_associated_data(buffers.associated_data, project_id, env_file_id, key_name);
  KL_ASSIGN_OR_RETURN(SecretBuffer value, open_sealed(key_, context_->cipher, buffers, nonce, ciphertext, tag,
                                                      buffers.associated_data));
  if (!is_valid_utf8(value.view())) return AppError::crypto();
  return value;
}

Result<SecretBuffer> decrypt_stored_entry(Connection& connection, const SecretBuffer& key,
                                          std::string_view entry_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT f.project_id, f.id, e.key_name, e.value_nonce, "
                                         "e.value_ciphertext, e.value_tag "
                                         "FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
                                         "WHERE e.id = ?1"));
  query.bind(1, entry_id);
  KL_ASSIGN_OR_RETURN(const bool found, query.step());
  if (!found) return no_rows_error();
  KL_ASSIGN_OR_RETURN(const std::string project_id, query.text(0));
  KL_ASSIGN_OR_RETURN(const std::string env_file_id, query.text(1));
  KL_ASSIGN_OR_RETURN(const std::string key_name, query.text(2));
  KL_ASSIGN_OR_RETURN(const std::string nonce, query.text(3));
  KL_ASSIGN_OR_RETURN(const std::string ciphertext, query.text(4));
  KL_ASSIGN_OR_RETURN(const std::string tag, query.text(5));
  return decrypt_entry_value(key, project_id, env_file_id, key_name, nonce, ciphertext, tag);
}

std::string hash_content(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) != 1 ||
      digest_len != 32) {
    // SHA-256 cannot fail on a working library; going on without the hash
    // would silently disable the external-change guard.
    throw std::runtime_error("SHA-256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest_len);
  for (unsigned int i = 0; i < digest_len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace keyloft
