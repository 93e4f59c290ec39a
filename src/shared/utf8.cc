#include "shared/utf8.h"

#include <cstdint>
#include <cstring>

namespace keyloft {

namespace {

// Examines the sequence that starts at `p` (at least one byte). Returns its
// length when it is one well-formed character; otherwise returns 0 and sets
// `invalid_length` to the length of its maximal ill-formed prefix (at least 1),
// which is what one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* p, std::size_t remaining, std::size_t& invalid_length) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong forms
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    invalid_length = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length; ++i) {
    if (i >= remaining) break;
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (p[i] < low || p[i] > high) break;
  }
  if (i == length) return length;
  invalid_length = i;
  return 0;
}

// Length of the leading run of ASCII bytes, eight at a time where possible.
std::size_t ascii_prefix(const unsigned char* p, std::size_t size) {
  std::size_t i = 0;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < size && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    i += ascii_prefix(p + i, size - i);
    if (i == size) break;
    std::size_t invalid_length = 0;
    const std::size_t length = utf8_sequence(p + i, size - i, invalid_length);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t invalid_length = 0;
  return utf8_sequence(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), invalid_length);
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid_length = 0;
    const std::size_t length = utf8_sequence(p + i, bytes.size() - i, invalid_length);
    if (length > 0) {
      text.append(bytes.data() + i, length);
      i += length;
    } else {
      text.append(kReplacement);
      i += invalid_length;
    }
  }
  return text;
}

AppError invalid_utf8_error() {
  return AppError::io("stream did not contain valid UTF-8");
}

}  // namespace keyloft
