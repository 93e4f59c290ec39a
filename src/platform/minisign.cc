#include "platform/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "shared/base64.h"

namespace keyloft {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kPureAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr size_t kGlobalSignatureBytes = 64;

// The lines of a file's text, without their line ends; one trailing line
// end is not an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verifies(const MinisignPublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  const AppError malformed = AppError::message("the update public key is not a minisign public key");
  Result<std::string> file = decode_base64(file_base64);
  if (!file.ok()) return malformed;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) return malformed;
  Result<std::string> bytes = decode_base64(lines[1]);
  if (!bytes.ok() || bytes->size() != kKeyBytes || std::string_view(*bytes).substr(0, 2) != kPureAlgorithm) {
    return malformed;
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_base64,
                       std::string_view data) {
  const AppError malformed = AppError::message("the update signature is not a minisign signature");
  Result<std::string> file = decode_base64(signature_file_base64);
  if (!file.ok()) return malformed;
  const std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return malformed;
  }
  Result<std::string> signature = decode_base64(lines[1]);
  Result<std::string> global = decode_base64(lines[3]);
  if (!signature.ok() || signature->size() != kSignatureBytes || !global.ok() ||
      global->size() != kGlobalSignatureBytes) {
    return malformed;
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != kPureAlgorithm && algorithm != kPrehashedAlgorithm) return malformed;
  if (std::memcmp(signature->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return AppError::message("the update is signed by another key");
  }
  const std::string_view raw_signature = std::string_view(*signature).substr(10);

  const AppError bad = AppError::message("the update's signature does not match its contents");
  if (algorithm == kPrehashedAlgorithm) {
    std::optional<std::string> digest = blake2b512(data);
    if (!digest || !ed25519_verifies(key, *digest, raw_signature)) return bad;
  } else if (!ed25519_verifies(key, data, raw_signature)) {
    return bad;
  }
  // The trusted comment is signed together with the signature, so that it
  // cannot be swapped for another.
  std::string signed_comment(raw_signature);
  signed_comment += lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_verifies(key, signed_comment, *global)) {
    return AppError::message("the update signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace keyloft
