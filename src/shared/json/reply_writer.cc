#include "shared/json/reply_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// The library's message without its "[json.exception.type_error.316] " tag.
std::string reason_of(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// Length of the valid UTF-8 sequence of two to four bytes that `text`
// starts with (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF, exactly what the library accepts), or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  auto tail = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  const unsigned char b1 = byte(1);
  if (b0 >= 0xC2 && b0 <= 0xDF) return tail(b1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= low && b1 <= high && tail(byte(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= low && b1 <= high && tail(byte(2)) && tail(byte(3)) ? 4 : 0;
  }
  return 0;
}

// Writes `text` as a JSON string the way the library's compact dump does
// without ASCII escaping: only '"', '\\' and control characters escaped.
// False, with `out` half written, when `text` is not valid UTF-8. Runs of
// eight plain ASCII bytes are passed over at once and copied in one piece.
bool append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  // A byte below `n` (n <= 128) or with its high bit set, in each of the eight.
  auto has_byte_below = [](std::uint64_t v, std::uint64_t n) { return ((v - n * kOnes) | v) & kHighs; };
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  out.push_back('"');
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (!has_byte_below(word, 0x20) && !has_zero_byte(word ^ ('"' * kOnes)) &&
          !has_zero_byte(word ^ ('\\' * kOnes))) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) return false;
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    plain = ++i;
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return true;
}

// The compact text of `value`, or false (with `out` unusable) when a text in
// it is not valid UTF-8, which the library's dump then reports in its words.
bool append_value(std::string& out, const nlohmann::ordered_json& value) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case value_t::null: out.append("null"); return true;
    case value_t::boolean: out.append(value.get_ref<const bool&>() ? "true" : "false"); return true;
    case value_t::number_integer: out.append(std::to_string(value.get_ref<const std::int64_t&>())); return true;
    case value_t::number_unsigned:
      out.append(std::to_string(value.get_ref<const std::uint64_t&>()));
      return true;
    case value_t::string: return append_string(out, value.get_ref<const std::string&>());
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const nlohmann::ordered_json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_value(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_string(out, member.key())) return false;
        out.push_back(':');
        if (!append_value(out, member.value())) return false;
      }
      out.push_back('}');
      return true;
    }
    default:
      // Floating-point numbers, binary values and the discarded value keep
      // the library's own forms.
      out.append(value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict));
      return true;
  }
}

}  // namespace

Result<std::string> write_reply_json(const nlohmann::ordered_json& value) {
  // The library's dump decodes every byte of every text; replies are mostly
  // plain ASCII, which this writer copies in runs, producing the same text.
  std::string text;
  if (append_value(text, value)) return text;
  wipe_string(text);
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return AppError::message("JSON error: " + reason_of(error));
  }
}

std::string write_compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
  return write_compact_json(nlohmann::ordered_json(std::string(text)));
}

void wipe_json_strings(nlohmann::ordered_json& value) {
  // A handler's reply may nest deeply; walk it without recursion.
  std::vector<nlohmann::ordered_json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::ordered_json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      wipe_string(current->get_ref<std::string&>());
    } else if (current->is_structured()) {
      for (auto& child : *current) pending.push_back(&child);
    }
  }
}

}  // namespace keyloft
