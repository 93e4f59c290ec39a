// Standard padded Base64 (A-Z, a-z, 0-9, '+', '/', '=') for the byte fields
// of encrypted records, salts and bundle envelopes. Decoding is strict: only
// the one canonical text of each byte string is accepted, so a stored record
// cannot be altered into a second spelling that still decodes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// Always pads to a multiple of four characters; "" for no bytes.
std::string encode_base64(std::string_view bytes);
std::string encode_base64(std::span<const unsigned char> bytes);

// Whether the bits of the last data character that hold no byte must be zero
// (the one canonical text), or are left unread, as minisign's own reader
// leaves them in its files.
enum class Base64TrailingBits { MustBeZero, Ignored };

// The bytes of a canonical padded text. White space, characters outside the
// alphabet, missing or surplus '=', '=' before the end and non-zero trailing
// bits in the last data character (unless `trailing_bits` is Ignored) all
// fail with Message "invalid base64 data".
Result<std::string> decode_base64(std::string_view text,
                                  Base64TrailingBits trailing_bits = Base64TrailingBits::MustBeZero);

// decode_base64 into the end of `out`, for a caller that reuses one buffer
// across many texts. Fails as decode_base64 does, leaving `out` as it was.
Status decode_base64_append(std::string_view text, std::string& out,
                            Base64TrailingBits trailing_bits = Base64TrailingBits::MustBeZero);

}  // namespace keyloft
