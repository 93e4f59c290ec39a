// The shape of the ids the core makes, for tests that see one come back.
#pragma once

#include <cstddef>
#include <string_view>

namespace keyloft {

// True for 36 characters of lower-case hexadecimal digits with dashes after
// the 8th, 12th, 16th and 20th digit, as the core writes a UUID.
inline bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace keyloft
