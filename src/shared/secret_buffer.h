// SecretBuffer holds key bytes, passphrases and decrypted values, and
// zero-fills its memory whenever that memory is released or replaced.
// It never grows in place, so no stale copy is left behind by a reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keyloft {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t size);
  explicit SecretBuffer(std::string_view bytes);
  SecretBuffer(const unsigned char* data, std::size_t size);
  // Takes the bytes of `text` and wipes `text` itself.
  static SecretBuffer take(std::string& text);

  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  // An independent copy: wiping one leaves the other intact.
  SecretBuffer clone() const { return SecretBuffer(data_, size_); }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Zero-fills and frees the memory; the buffer is empty afterwards.
  void wipe();

  bool operator==(const SecretBuffer& other) const { return view() == other.view(); }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Zero-fills `size` bytes at `data` in a way the compiler may not drop: the
// one zero-fill of the program, for every copy of a secret.
void wipe_bytes(void* data, std::size_t size);

// Zero-fills a plain string's characters (for copies outside a SecretBuffer
// that cannot be avoided, such as a library's output buffer).
void wipe_string(std::string& text);

// A capacity no string holds within itself: a string with this much room
// keeps its text in a block of its own, which moves with it, where a short
// text inside the string object would be left behind, all but its first
// byte, by every move.
inline constexpr std::size_t kOutOfLineStringBytes = 32;

// Zero-fills the whole buffer of a string, up to its capacity, and empties
// it: for a string that may have held a longer text than it holds now, such
// as one that was moved from (a short text stays behind in the string
// itself, all but its first byte).
void wipe_whole_string(std::string& text);

// Makes room for `capacity` bytes in a string that carries a secret: the text
// moves to a new block and the old one is zero-filled before it goes, where
// growing it in place would release the old block as it is.
void reserve_wiped(std::string& text, std::size_t capacity);

// Appends `more` to a string that carries a secret, growing it (to twice its
// room at least) as reserve_wiped does.
void append_wiped(std::string& text, std::string_view more);

}  // namespace keyloft
