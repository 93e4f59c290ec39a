/*
 * Keeps secrets in heap blocks that are zero-filled before they are released. The copying
 * constructors end in the one that allocates, and wipe() is the one place a block is freed, so
 * data_ is null exactly when size_ is 0. The string helpers give plain strings a similar
 * treatment, with wipe_bytes at the bottom of both.
 */
#include "shared/secret_buffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace keyloft {

SecretBuffer::SecretBuffer(std::size_t size) : size_(size) {
  if (size_ != 0) {
    data_ = new unsigned char[size_];
    std::memset(data_, 0, size_);
  }
}

SecretBuffer::SecretBuffer(const unsigned char* data, std::size_t size) : SecretBuffer(size) {
  // memcpy may not be given a null pointer even for zero bytes, hence the test.
  if (size_ != 0) std::memcpy(data_, data, size_);
}

SecretBuffer::SecretBuffer(std::string_view bytes)
    : SecretBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}

SecretBuffer SecretBuffer::take(std::string& text) {
  SecretBuffer buffer{std::string_view(text)};
  wipe_string(text);
  return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // The old block goes before its pointer is overwritten; without the self-check above, this
    // would destroy the very bytes about to be taken.
    wipe();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

SecretBuffer::~SecretBuffer() {
  wipe();
}

void SecretBuffer::wipe() {
  if (data_ != nullptr) {
    wipe_bytes(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

void wipe_bytes(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) {
  wipe_bytes(text.data(), text.size());
  text.clear();
}

void wipe_whole_string(std::string& text) {
  // Growing to the capacity never reallocates, and it brings the stale tail within size(), which
  // is as far as wipe_string reaches.
  text.resize(text.capacity());
  wipe_string(text);
}

void reserve_wiped(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(text);
  wipe_whole_string(text);
  text.swap(bigger);
}

void append_wiped(std::string& text, std::string_view more) {
  const std::size_t needed = text.size() + more.size();
  // Doubling keeps repeated appends cheap: 5 bytes onto 30 in a room of 32 need 35, so 64 are
  // reserved.
  if (needed > text.capacity()) reserve_wiped(text, std::max(needed, 2 * text.capacity()));
  text.append(more);
}

}  // namespace keyloft
