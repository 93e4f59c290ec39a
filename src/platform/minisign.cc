#include "platform/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "shared/base64.h"

namespace keyloft {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kPureAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// The buffers minisign reads each line into: a line longer than its buffer
// is taken in two reads, the second one as the next line.
constexpr std::size_t base64_buffer(std::size_t bytes) {
  return (bytes + 2) / 3 * 4 + 1 + 2;
}
constexpr std::size_t kCommentBuffer = 1024;
constexpr std::size_t kTrustedCommentBuffer = 8192;
constexpr std::size_t kKeyLineBuffer = base64_buffer(kKeyBytes);
constexpr std::size_t kSignatureLineBuffer = base64_buffer(kSignatureBytes);
constexpr std::size_t kGlobalLineBuffer = base64_buffer(kGlobalSignatureBytes);

// One read of a line into a buffer of `buffer` bytes (as fgets reads): at
// most buffer - 1 bytes, through the first LF; none at the end of the text.
std::optional<std::string_view> read_line(std::string_view& rest, std::size_t buffer) {
  if (rest.empty()) return std::nullopt;
  const std::size_t most = std::min(rest.size(), buffer - 1);
  const std::size_t end = rest.substr(0, most).find('\n');
  const std::size_t taken = end == std::string_view::npos ? most : end + 1;
  std::string_view line = rest.substr(0, taken);
  rest.remove_prefix(taken);
  return line;
}

// What minisign keeps of a line read so: the text before its first NUL, CR
// or LF, and whether the line ended in its LF before any NUL (a line that
// did not fit its buffer, or that a NUL cut short, did not).
struct KeptLine {
  std::string_view text;
  bool complete = false;
};
KeptLine keep(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  return {line.substr(0, line.find_first_of("\r\n")), !line.empty() && line.back() == '\n'};
}

// Minisign's Base64: padded, '=' only at the end, the text exactly as long
// as the bytes it must give; the bits after the last byte are not read.
std::optional<std::string> decode_field(std::string_view text, std::size_t bytes) {
  Result<std::string> decoded = decode_base64(text, Base64TrailingBits::Ignored);
  if (!decoded.ok() || decoded->size() != bytes) return std::nullopt;
  return std::move(decoded).value();
}

bool ed25519_verifies(const MinisignPublicKey& key, std::string_view message, const unsigned char* signature,
                      std::size_t signature_size) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature, signature_size,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The signature over `signed_bytes` (the data or its digest), then the key
// id, then the trusted comment, in minisign's order of checks.
Status verify_signed(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view signed_bytes) {
  if (signature.key_id != key.key_id) return AppError::message("the update is signed by another key");
  if (!ed25519_verifies(key, signed_bytes, signature.signature.data(), signature.signature.size())) {
    return AppError::message("the update's signature does not match its contents");
  }
  // The trusted comment is signed together with the signature, so that it
  // cannot be swapped for another.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verifies(key, signed_comment, signature.global_signature.data(),
                        signature.global_signature.size())) {
    return AppError::message("the update signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  const AppError malformed = AppError::message("the update public key is not a minisign public key");
  Result<std::string> file = decode_base64(file_base64);
  if (!file.ok()) return malformed;
  std::string_view rest = *file;
  // The first line is a comment that minisign does not look at.
  if (!read_line(rest, kCommentBuffer)) return malformed;
  const std::optional<std::string_view> line = read_line(rest, kKeyLineBuffer);
  if (!line) return malformed;
  const std::optional<std::string> bytes = decode_field(keep(*line).text, kKeyBytes);
  if (!bytes || std::string_view(*bytes).substr(0, 2) != kPureAlgorithm) return malformed;
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_base64) {
  const AppError malformed = AppError::message("the update signature is not a minisign signature");
  Result<std::string> file = decode_base64(file_base64);
  if (!file.ok()) return malformed;
  std::string_view rest = *file;

  const std::optional<std::string_view> comment = read_line(rest, kCommentBuffer);
  if (!comment) return malformed;
  const KeptLine untrusted = keep(*comment);
  if (!untrusted.complete || !untrusted.text.starts_with(kUntrustedPrefix)) return malformed;

  const std::optional<std::string_view> signature_line = read_line(rest, kSignatureLineBuffer);
  if (!signature_line) return malformed;
  const KeptLine signature_text = keep(*signature_line);
  if (!signature_text.complete) return malformed;

  // The prefix is compared as read; the comment after it is kept as any line.
  const std::optional<std::string_view> trusted_line = read_line(rest, kTrustedCommentBuffer);
  if (!trusted_line || !trusted_line->starts_with(kTrustedPrefix)) return malformed;
  const KeptLine trusted = keep(trusted_line->substr(kTrustedPrefix.size()));
  if (!trusted.complete) return malformed;

  // The last line needs no line end, and nothing after it is read.
  const std::optional<std::string_view> global_line = read_line(rest, kGlobalLineBuffer);
  if (!global_line) return malformed;

  const std::optional<std::string> signature_bytes = decode_field(signature_text.text, kSignatureBytes);
  const std::optional<std::string> global_bytes =
      decode_field(keep(*global_line).text, kGlobalSignatureBytes);
  if (!signature_bytes || !global_bytes) return malformed;
  const std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
  if (algorithm != kPureAlgorithm && algorithm != kPrehashedAlgorithm) return malformed;

  MinisignSignature signature;
  signature.prehashed = algorithm == kPrehashedAlgorithm;
  std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), signature_bytes->data() + 10, signature.signature.size());
  signature.trusted_comment = std::string(trusted.text);
  std::memcpy(signature.global_signature.data(), global_bytes->data(), signature.global_signature.size());
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
  if (!signature.prehashed) return verify_signed(key, signature, data);
  MinisignPrehash prehash;
  prehash.update(data);
  return verify_minisign_prehashed(key, signature, prehash.finish());
}

Status verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                 std::string_view digest) {
  if (!signature.prehashed || digest.empty()) {
    // A digest alone cannot check a signature over the bytes themselves.
    if (signature.key_id != key.key_id) return AppError::message("the update is signed by another key");
    return AppError::message("the update's signature does not match its contents");
  }
  return verify_signed(key, signature, digest);
}

struct MinisignPrehash::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool usable = false;
};

MinisignPrehash::MinisignPrehash() : context_(std::make_unique<Context>()) {
  context_->usable =
      context_->digest && EVP_DigestInit_ex(context_->digest.get(), EVP_blake2b512(), nullptr) == 1;
}

MinisignPrehash::~MinisignPrehash() = default;

void MinisignPrehash::update(std::string_view piece) {
  if (context_->usable)
    context_->usable = EVP_DigestUpdate(context_->digest.get(), piece.data(), piece.size()) == 1;
}

std::string MinisignPrehash::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context_->usable || EVP_DigestFinal_ex(context_->digest.get(), digest, &length) != 1) return {};
  context_->usable = false;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace keyloft
