// A compact JSON writer for documents that carry plain secret values (the
// snapshot and bundle payloads before they are encrypted). The general JSON
// library keeps copies of every string in its value tree and in scratch
// buffers that are released unwiped; this writer appends straight into one
// buffer that is zero-filled whenever it is grown or released, and hands the
// text over as a SecretBuffer.
//
// Output form: no white space between tokens; strings with the standard
// escapes (\" \\ \b \f \n \r \t, other control characters as \u00xx) and every
// other character, non-ASCII included, as its UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class SecretJsonWriter {
 public:
  SecretJsonWriter() = default;
  SecretJsonWriter(const SecretJsonWriter&) = delete;
  SecretJsonWriter& operator=(const SecretJsonWriter&) = delete;
  ~SecretJsonWriter();

  // Containers must be closed in the order they were opened; inside an
  // object every value is preceded by key().
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  // A text that is not valid UTF-8 is not written; finish() then fails.
  void string(std::string_view text);
  void integer(std::int64_t value);
  void null();

  // The document written so far. Json when a text was not valid UTF-8 (JSON
  // cannot carry it) or a container is still open. The writer is empty
  // afterwards either way.
  Result<SecretBuffer> finish();

 private:
  void before_value();
  void append(std::string_view bytes);
  void append(char c) { append(std::string_view(&c, 1)); }

  std::string out_;
  // One mark per open container: whether it holds a value yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
  bool invalid_text_ = false;
};

}  // namespace keyloft
