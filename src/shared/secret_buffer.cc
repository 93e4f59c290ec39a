#include "shared/secret_buffer.h"

#include <openssl/crypto.h>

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

}  // namespace keyloft
