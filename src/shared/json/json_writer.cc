#include "shared/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "shared/utf8.h"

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

// How the library refuses `text`, which is not valid UTF-8: it names the
// first bad byte by its index within this one text.
AppError library_refusal(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return AppError::message("JSON error: " + reason_of(error));
  }
  return AppError::message("JSON error: text is not valid UTF-8");
}

// The room append_json_string needs for `text`: for a short text the most
// any escaping takes, for a long one its exact size, so that one large value
// does not reserve six times its size.
std::size_t escaped_size(std::string_view text) {
  constexpr std::size_t kCountedFrom = 4096;
  if (text.size() < kCountedFrom) return 6 * text.size() + 2;
  std::size_t size = text.size() + 2;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      size += (b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t') ? 1 : 5;
    } else if (b == '"' || b == '\\') {
      size += 1;
    }
  }
  return size;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  // A byte below `n` (n <= 128) or with its high bit set, in each of the eight.
  auto has_byte_below = [](std::uint64_t v, std::uint64_t n) { return ((v - n * kOnes) | v) & kHighs; };
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  out.push_back('"');
  // Runs of bytes written as they are go out in one piece; eight plain ASCII
  // bytes are passed over at once.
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
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    plain = ++i;
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return true;
}

JsonWriter::JsonWriter(Buffer buffer) : secret_(buffer == Buffer::Secret) {
  // A short text too, such as a reply carrying one revealed value, is moved
  // with the writer's result, never copied.
  out_.reserve(kOutOfLineStringBytes);
}

JsonWriter::~JsonWriter() {
  if (secret_) wipe_string(out_);
}

void JsonWriter::reserve(std::size_t bytes) {
  ensure_room(bytes);
}

void JsonWriter::ensure_room(std::size_t bytes) {
  const std::size_t needed = out_.size() + bytes;
  if (needed <= out_.capacity()) return;
  const std::size_t grown = std::max(needed, out_.capacity() * 2);
  if (secret_) {
    reserve_wiped(out_, grown);
  } else {
    out_.reserve(grown);
  }
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) append(',');
    has_value_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  append('{');
  has_value_.push_back(false);
}

void JsonWriter::end_object() {
  append('}');
  if (!has_value_.empty()) has_value_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  append('[');
  has_value_.push_back(false);
}

void JsonWriter::end_array() {
  append(']');
  if (!has_value_.empty()) has_value_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  string(name);
  append(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  const std::size_t before = out_.size();
  // Room for the whole escaped text up front: it is then written without the
  // buffer moving, which a Secret buffer must not do unwiped.
  ensure_room(escaped_size(text));
  if (!append_json_string(out_, text)) refuse_text(text, before);
}

void JsonWriter::refuse_text(std::string_view text, std::size_t written_before) {
  wipe_bytes(out_.data() + written_before, out_.size() - written_before);
  out_.resize(written_before);
  out_.append("\"\"");
  if (refused_) return;
  refused_ = secret_ ? AppError::json("text is not valid UTF-8") : library_refusal(text);
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void JsonWriter::boolean(bool value) {
  before_value();
  append(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::null() {
  before_value();
  append(std::string_view("null"));
}

void JsonWriter::raw_value(std::string_view json) {
  before_value();
  append(json);
}

Status JsonWriter::close_document() {
  const bool complete = has_value_.empty() && !after_key_;
  has_value_.clear();
  after_key_ = false;
  std::optional<AppError> refused = std::move(refused_);
  refused_.reset();
  if (!refused && complete) return {};
  wipe_string(out_);
  return refused ? std::move(*refused) : AppError::json("document is not complete");
}

Result<std::string> JsonWriter::take_text() {
  KL_TRY(close_document());
  std::string text;
  text.swap(out_);
  return text;
}

Result<SecretBuffer> JsonWriter::take_secret() {
  KL_TRY(close_document());
  return SecretBuffer::take(out_);
}

}  // namespace keyloft
