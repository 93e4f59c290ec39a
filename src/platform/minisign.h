// Minisign signatures, as the update feed carries them: the public key is a
// minisign public key file and each signature a minisign signature file,
// both sent as the Base64 text of the whole file. Checked with OpenSSL's
// Ed25519: the signature over the bytes themselves ("Ed") or over their
// BLAKE2b-512 digest ("ED"), the key id of the signature against the key's,
// and the global signature over the signature and its trusted comment.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads the Base64 text of a public key file (its untrusted comment line and
// its key line). A malformed text fails with a Message naming what is wrong.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

// Checks that `signature_file_base64` (the Base64 text of a signature file)
// is a valid signature of `data` by `key`. Fails with a Message: a
// malformed signature, another key's signature, or one that does not verify.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_base64,
                       std::string_view data);

}  // namespace keyloft
