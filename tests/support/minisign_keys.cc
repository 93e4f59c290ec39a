/*
 * Runs the minisign program for key pairs, ordinary signature files and verification, and signs
 * with OpenSSL where a test needs lines the program would not write. Both ways share the
 * unencrypted secret key file: make_signing_key has it written, and signature_lines later takes
 * the key id and seed out of it. A failed signing or signing command throws, while a rejected
 * signature is only a false result.
 */
#include "support/minisign_keys.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "shared/base64.h"
#include "support/test_files.h"

namespace keyloft {

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("failed: " + command + " (minisign, the Debian package, must be installed)");
  }
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::string ed25519_sign(std::string_view seed, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t length = sizeof signature;
  // Ed25519 fixes its own hash, so the init call gets no digest, and the message must go in whole
  // in a single call.
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

SigningKey make_signing_key(const TempDir& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run("minisign -G -W -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file) + " >/dev/null");
  // The whole file text is encoded, comment line included, so the key's own Base64 ends up encoded
  // twice.
  key.pubkey_base64 = encode_base64(read_file(key.public_file));
  return key;
}

std::string minisign_signature_file(const TempDir& dir, const SigningKey& key, std::string_view bytes,
                                    bool legacy) {
  // The names are fixed: a second call with the same folder overwrites both files, so calls
  // sharing a folder must not overlap.
  const std::filesystem::path file = dir / "to-sign";
  const std::filesystem::path signature = dir / "to-sign.minisig";
  write_file(file, bytes);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(key.secret_file) + " -m " +
      quoted(file) + " -x " + quoted(signature) + " -t 'keyloft test' >/dev/null");
  return read_file(signature);
}

SignatureLines signature_lines(const SigningKey& key, std::string_view bytes,
                               std::string_view trusted_comment, bool prehashed) {
  // The unencrypted secret key file: a comment line, then the Base64 of the
  // algorithms, the (unused) key derivation settings, the key id and the
  // secret key (seed and public key), and a checksum.
  const std::string file = read_file(key.secret_file);
  const std::size_t start = file.find('\n') + 1;
  const std::string secret = *decode_base64(file.substr(start, file.find('\n', start) - start));
  // The algorithms take 6 bytes and the derivation settings 48, so the id fills bytes 54 to 61 and
  // the seed 62 to 93, just before the public key.
  const std::string key_id = secret.substr(54, 8);
  const std::string seed = secret.substr(62, 32);
  // The two letters tell a verifier whether the 64-byte BLAKE2b digest or the bytes themselves
  // were signed, so they must match the message chosen here.
  const std::string signature = (prehashed ? "ED" : "Ed") + key_id +
                                ed25519_sign(seed, prehashed ? blake2b512(bytes) : std::string(bytes));
  // Skipping 2 algorithm and 8 id bytes leaves the 64-byte signature; with the comment "abc" this
  // second signature covers 67 bytes, which ties the comment to the first.
  const std::string global = ed25519_sign(seed, signature.substr(10) + std::string(trusted_comment));
  return {"untrusted comment: signature made by the test", encode_base64(signature),
          "trusted comment: " + std::string(trusted_comment), encode_base64(global)};
}

bool minisign_verifies(const TempDir& dir, const std::filesystem::path& public_file,
                       std::string_view signature_file, std::string_view data) {
  const std::filesystem::path file = dir / "to-verify";
  const std::filesystem::path signature = dir / "to-verify.minisig";
  write_file(file, data);
  write_file(signature, signature_file);
  const std::string command = "minisign -V -q -p " + quoted(public_file) + " -m " + quoted(file) + " -x " +
                              quoted(signature) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace keyloft
