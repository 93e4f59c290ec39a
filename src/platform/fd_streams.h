// Stream buffers over an open file descriptor that keep no copy of what
// went through them, for the headless harness: its standard input carries
// passphrases and values, its standard output revealed values, and the
// standard streams would keep the last of both in blocks of their own.
#pragma once

#include <streambuf>

#include "shared/secret_buffer.h"

namespace keyloft {

// Reads the descriptor in blocks, and zero-fills its block before every
// refill and when released: once the reader has taken everything and asks
// for more, no byte it was given is left here.
class FdReadBuffer : public std::streambuf {
 public:
  // `fd` stays open and must outlive the buffer.
  explicit FdReadBuffer(int fd);
  ~FdReadBuffer() override = default;
  FdReadBuffer(const FdReadBuffer&) = delete;
  FdReadBuffer& operator=(const FdReadBuffer&) = delete;

 protected:
  // The next block, or end of file at the descriptor's end or failure.
  int_type underflow() override;

 private:
  int fd_;
  SecretBuffer block_;
};

// Writes every byte to the descriptor at once and keeps none.
class FdWriteBuffer : public std::streambuf {
 public:
  // `fd` stays open and must outlive the buffer.
  explicit FdWriteBuffer(int fd) : fd_(fd) {}
  FdWriteBuffer(const FdWriteBuffer&) = delete;
  FdWriteBuffer& operator=(const FdWriteBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* bytes, std::streamsize count) override;

 private:
  int fd_;
};

}  // namespace keyloft
