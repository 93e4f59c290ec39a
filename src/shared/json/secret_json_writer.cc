/*
 * Builds a JSON document in one string that is wiped when it grows, when finish() fails and when
 * the writer is destroyed. Each value first goes through before_value, which decides on a comma
 * from the mark of the innermost open container and from whether a key was just written. Bad text
 * does not interrupt the writing: it is remembered, and finish() reports it and resets the state.
 */
#include "shared/json/secret_json_writer.h"

#include <algorithm>
#include <cstddef>

#include "shared/utf8.h"

namespace keyloft {

SecretJsonWriter::~SecretJsonWriter() {
  wipe_string(out_);
}

void SecretJsonWriter::append(std::string_view bytes) {
  const std::size_t needed = out_.size() + bytes.size();
  if (needed > out_.capacity()) {
    // Grow by hand so that the old block is wiped before it is released; a
    // plain append would free it with the text still in it.
    std::string grown;
    // Doubling keeps the number of copies low, and the maximum covers a piece larger than that:
    // with 90 of 100 bytes used, adding 300 reserves 390, not 200.
    grown.reserve(std::max(needed, out_.capacity() * 2));
    grown.append(out_);
    wipe_string(out_);
    out_.swap(grown);
  }
  out_.append(bytes);
}

void SecretJsonWriter::before_value() {
  // The key has already written the comma, so its value must not add another. In [1,2] the 1 finds
  // the mark false and sets it, and the 2 finds it true and writes the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) append(',');
    has_value_.back() = true;
  }
}

void SecretJsonWriter::begin_object() {
  // Must run before the new mark is pushed, since the comma belongs to the enclosing container.
  before_value();
  append('{');
  has_value_.push_back(false);
}

void SecretJsonWriter::end_object() {
  append('}');
  if (!has_value_.empty()) has_value_.pop_back();
}

void SecretJsonWriter::begin_array() {
  before_value();
  append('[');
  has_value_.push_back(false);
}

void SecretJsonWriter::end_array() {
  append(']');
  if (!has_value_.empty()) has_value_.pop_back();
}

void SecretJsonWriter::key(std::string_view name) {
  string(name);
  append(':');
  // Set last, because string() calls before_value, which would clear it again.
  after_key_ = true;
}

void SecretJsonWriter::string(std::string_view text) {
  before_value();
  // The whole text is checked before any of it is written, so a refused text leaves only the empty
  // string in its place.
  if (!is_valid_utf8(text)) {
    invalid_text_ = true;
    append("\"\"");
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  append('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of multi-byte characters are all 0x80 or above, so they stay in the run and are copied
    // unchanged.
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"': append("\\\""); break;
      case '\\': append("\\\\"); break;
      case '\b': append("\\b"); break;
      case '\f': append("\\f"); break;
      case '\n': append("\\n"); break;
      case '\r': append("\\r"); break;
      case '\t': append("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
        append(std::string_view(escape, sizeof escape));
      }
    }
  }
  append(text.substr(run_start));
  append('"');
}

void SecretJsonWriter::integer(std::int64_t value) {
  before_value();
  append(std::to_string(value));
}

void SecretJsonWriter::null() {
  before_value();
  append("null");
}

Result<SecretBuffer> SecretJsonWriter::finish() {
  const bool complete = has_value_.empty() && !after_key_;
  // Copied before the reset below, because it still decides the outcome and the message. Bad text
  // is reported ahead of an open container.
  const bool invalid_text = invalid_text_;
  has_value_.clear();
  after_key_ = false;
  invalid_text_ = false;
  if (invalid_text || !complete) {
    wipe_string(out_);
    return AppError::json(invalid_text ? "text is not valid UTF-8" : "document is not complete");
  }
  return SecretBuffer::take(out_);
}

}  // namespace keyloft
