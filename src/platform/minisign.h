// Minisign signatures, as the update feed carries them: the public key is a
// minisign public key file and each signature a minisign signature file,
// both sent as the Base64 text of the whole file. Both files are read exactly
// as minisign 0.11 reads them for `minisign -V` (a line at a time into
// buffers of its sizes, a line cut at its first CR or LF, anything after the
// lines it needs left unread), so a file is taken if and only if minisign
// takes it. Checked with OpenSSL's Ed25519: the signature over the bytes
// themselves ("Ed") or over their BLAKE2b-512 digest ("ED"), the key id of
// the signature against the key's, and the global signature over the
// signature and its trusted comment.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads the Base64 text of a public key file: a first line of any text (its
// untrusted comment) and the key line. A malformed text fails with Message
// "the update public key is not a minisign public key".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

struct MinisignSignature {
  // "ED": the signature is over the BLAKE2b-512 digest of the data; "Ed":
  // over the data itself.
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Reads the Base64 text of a signature file: the untrusted comment line, the
// signature line, the trusted comment line and the global signature line. A
// malformed text fails with Message "the update signature is not a minisign
// signature".
Result<MinisignSignature> parse_minisign_signature(std::string_view file_base64);

// Checks that `signature` is a valid signature of `data` by `key`. Fails
// with a Message: another key's signature, one that does not verify, or a
// trusted comment that does not.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data);

// The same check for a prehashed signature, given the BLAKE2b-512 digest of
// the data (MinisignPrehash) in place of the data.
Status verify_minisign_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                 std::string_view digest);

// The BLAKE2b-512 digest of data given in pieces, so that a prehashed
// signature of a file too large to hold is checked without holding it.
class MinisignPrehash {
 public:
  MinisignPrehash();
  ~MinisignPrehash();
  MinisignPrehash(const MinisignPrehash&) = delete;
  MinisignPrehash& operator=(const MinisignPrehash&) = delete;

  void update(std::string_view piece);
  // The digest of every piece so far; empty when the digest could not be made.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace keyloft
