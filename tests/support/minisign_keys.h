// Minisign keys and signatures for the update tests: key pairs and
// signatures made by Debian's minisign for the test run, and signature files
// made here with the same secret key where minisign -S would not write them
// (a trusted comment longer than it signs, any text at all in the lines).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace keyloft {

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;  // unencrypted (minisign -G -W)
  std::string pubkey_base64;          // the Base64 text of the public key file, as the feed setting holds it
};

// A new key pair in `dir`, named `name`.
SigningKey make_signing_key(const TempDir& dir, const std::string& name);

// The signature file that minisign -S makes over `bytes` (legacy: over the
// bytes themselves rather than their digest), with the trusted comment
// "keyloft test".
std::string minisign_signature_file(const TempDir& dir, const SigningKey& key, std::string_view bytes,
                                    bool legacy = false);

// The four lines (each without its line end) of a signature file over
// `bytes` with `trusted_comment`, signed here.
struct SignatureLines {
  std::string untrusted;
  std::string signature;
  std::string trusted;
  std::string global;
};
SignatureLines signature_lines(const SigningKey& key, std::string_view bytes,
                               std::string_view trusted_comment, bool prehashed = true);

// Whether `minisign -V` takes `signature_file` as a signature of `data` by
// the key in `public_file`.
bool minisign_verifies(const TempDir& dir, const std::filesystem::path& public_file,
                       std::string_view signature_file, std::string_view data);

}  // namespace keyloft
