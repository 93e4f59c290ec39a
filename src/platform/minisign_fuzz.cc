// Reads arbitrary bytes as a minisign signature file and as a public key
// file: neither may crash, a signature that reads must verify or fail with
// one of the verifier's own texts, and a file read once reads the same again.
// Input: byte 0 picks how the rest is split (none, or at the first NUL into
// a key file and a signature file), then the files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/minisign.h"
#include "shared/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keyloft;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view key_file = input;
  std::string_view signature_file = input;
  if ((data[0] & 1) != 0) {
    const std::size_t cut = input.find('\0');
    key_file = input.substr(0, cut);
    signature_file = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  Result<MinisignPublicKey> key = parse_minisign_public_key(encode_base64(key_file));
  Result<MinisignSignature> signature = parse_minisign_signature(encode_base64(signature_file));
  if (signature.ok()) {
    Result<MinisignSignature> again = parse_minisign_signature(encode_base64(signature_file));
    if (!again.ok() || again->trusted_comment != signature->trusted_comment ||
        again->signature != signature->signature || again->prehashed != signature->prehashed) {
      std::abort();
    }
    // A trusted comment is one line of text, cut where minisign cuts it.
    if (signature->trusted_comment.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      std::abort();
  }
  if (key.ok() && signature.ok()) {
    Status verified = verify_minisign(*key, *signature, input);
    if (!verified.ok()) {
      const std::string text = verified.error().display();
      if (text != "the update is signed by another key" &&
          text != "the update's signature does not match its contents" &&
          text != "the update signature's trusted comment does not verify") {
        std::abort();
      }
    }
  }
  return 0;
}
