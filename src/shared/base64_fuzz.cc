// Decodes arbitrary text: it must never crash, and whatever it accepts must be
// the one canonical spelling of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  keyloft::Result<std::string> decoded = keyloft::decode_base64(text);
  if (decoded.ok() && keyloft::encode_base64(*decoded) != text) std::abort();
  return 0;
}
