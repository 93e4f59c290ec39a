// The one writer of compact JSON text, which command replies, their large
// records and the documents that carry plain secret values (snapshot and
// bundle payloads before they are encrypted) are all written with:
// values appended in the order they are given, no white space between
// tokens, UTF-8 written as it is, and only '"', '\' and control characters
// escaped (\b \f \n \r \t, the others as \u00xx), as the JSON library writes
// them. Writing straight into one buffer costs no value tree in between, which
// is what a reply of a hundred thousand entries would otherwise build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

// Appends `text` as a JSON string (quotes included), at most 6 bytes for each
// byte of text and the 2 quotes. False when `text` is not valid UTF-8, with
// `out` then holding part of it: the caller cuts it back.
bool append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  // A Secret buffer carries plain values: it is zero-filled whenever it
  // grows and when it is released, and a text that cannot be written is
  // refused without its bytes being looked at again.
  enum class Buffer { Plain, Secret };

  explicit JsonWriter(Buffer buffer = Buffer::Plain);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Makes room for `bytes` more, so that a large text is not copied as it grows.
  void reserve(std::size_t bytes);

  // Containers are closed in the order they were opened; inside an object
  // every value is preceded by key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  // A text that is not valid UTF-8 is written as "" and makes take_text() fail.
  void string(std::string_view text);
  // The text, or null when there is none.
  void optional_string(const std::optional<std::string>& text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void boolean(bool value);
  void null();
  // One value already written as JSON text, taken as it is.
  void raw_value(std::string_view json);

  // The text written so far, handed over; the writer is empty afterwards
  // either way. Fails when a text was not valid UTF-8: with a Plain buffer
  // in the JSON library's words ("JSON error: invalid UTF-8 byte at index 4:
  // 0xFF"), with a Secret one as Json "text is not valid UTF-8"; and with
  // Json "document is not complete" while a container is open.
  Result<std::string> take_text();
  // The same for a Secret buffer, handed over as a SecretBuffer.
  Result<SecretBuffer> take_secret();

 private:
  // Ends the document: the failure the take functions report, if any. On
  // failure the buffer is wiped.
  Status close_document();
  void before_value();
  // Makes room for `bytes` more, wiping the old block of a Secret buffer.
  void ensure_room(std::size_t bytes);
  void append(std::string_view bytes) {
    ensure_room(bytes.size());
    out_.append(bytes);
  }
  void append(char c) {
    ensure_room(1);
    out_.push_back(c);
  }
  void refuse_text(std::string_view text, std::size_t written_before);

  std::string out_;
  const bool secret_;
  // One mark per open container: whether it holds a value yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
  // Why the first text that could not be written was refused.
  std::optional<AppError> refused_;
};

}  // namespace keyloft
