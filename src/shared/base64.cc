/*
 * Converts bytes to padded base64 and back, handling three bytes as four characters through a
 * 24-bit group. Encoding looks characters up in the alphabet; decoding uses a reverse table built
 * from it at compile time, so the two cannot drift apart. Decoding is all or nothing: any
 * malformed group restores the output to its earlier length and gives one fixed error.
 */
#include "shared/base64.h"

#include <array>

namespace keyloft {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

// Has an entry for every byte value, so no lookup needs a range check. '=' is not in the alphabet
// and stays invalid, which is how misplaced padding gets rejected.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& slot : table) slot = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

AppError invalid_base64() {
  return AppError::message("invalid base64 data");
}

std::uint8_t sextet(char c) {
  // char may be signed; without the cast, a byte above 0x7f could become a negative value and
  // index far outside the table.
  return kDecodeTable[static_cast<unsigned char>(c)];
}

}  // namespace

std::string encode_base64(std::span<const unsigned char> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills the first character and two bits of the second, whose other four bits are zero:
  // "M" becomes "TQ==".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(group >> 18) & 0x3f];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += '=';
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Appends to `out` and leaves its earlier content alone. `text` must not point into `out`, since
// the resize may move or overwrite that storage. Empty text succeeds and adds nothing.
Status decode_base64_append(std::string_view text, std::string& out, Base64TrailingBits trailing_bits) {
  const bool canonical = trailing_bits == Base64TrailingBits::MustBeZero;
  if (text.size() % 4 != 0) return invalid_base64();
  const std::size_t start = out.size();
  // Sized once and written through a pointer: stored values run to many
  // kilobytes, and a character appended at a time costs a capacity check each.
  out.resize(start + text.size() / 4 * 3);
  char* write = out.data() + start;
  const auto fail = [&]() -> Status {
    out.resize(start);
    return invalid_base64();
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding may only close the final group, as "xx==" or "xxx=".
    std::size_t data_chars = 4;
    // The last character is tested first, so "ab=c" keeps four data characters and fails on its
    // '='; "====" counts as two and fails likewise.
    if (last && text[i + 3] == '=') data_chars = text[i + 2] == '=' ? 2 : 3;

    std::uint32_t group = 0;
    for (std::size_t j = 0; j < data_chars; ++j) {
      const std::uint8_t value = sextet(text[i + j]);
      if (value == kInvalid) return fail();
      // The characters land at shifts 18, 12, 6 and 0; positions left out for padding stay zero.
      group |= std::uint32_t{value} << (18 - 6 * j);
    }
    if (data_chars == 2) {
      // Two characters carry 12 bits, of which the byte takes 8. "TQ==" gives 0x4d0000 and passes;
      // "TR==" gives 0x4d1000, refused when canonical and otherwise decoded to the same byte.
      if (canonical && (group & 0xffff) != 0) return fail();
      *write++ = static_cast<char>(group >> 16);
    } else if (data_chars == 3) {
      // Three characters carry 18 bits for two bytes, so the two spare bits sit in the low byte of
      // the group.
      if (canonical && (group & 0xff) != 0) return fail();
      *write++ = static_cast<char>(group >> 16);
      *write++ = static_cast<char>((group >> 8) & 0xff);
    } else {
      *write++ = static_cast<char>(group >> 16);
      *write++ = static_cast<char>((group >> 8) & 0xff);
      *write++ = static_cast<char>(group & 0xff);
    }
  }
  // Trims the one or two bytes that padding left unwritten in the space reserved above.
  out.resize(static_cast<std::size_t>(write - out.data()));
  return {};
}

Result<std::string> decode_base64(std::string_view text, Base64TrailingBits trailing_bits) {
  std::string out;
  KL_TRY(decode_base64_append(text, out, trailing_bits));
  return out;
}

}  // namespace keyloft
