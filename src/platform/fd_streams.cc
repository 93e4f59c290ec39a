/*
 * Feeds C++ streams straight from read and write calls: input is served out of one block that
 * underflow refills, while output has no put area and goes through xsputn.
 */
#include "platform/fd_streams.h"

#include <unistd.h>

#include <cerrno>

namespace keyloft {

namespace {

constexpr std::size_t kReadBlockBytes = 8192;

}  // namespace

FdReadBuffer::FdReadBuffer(int fd) : fd_(fd), block_(kReadBlockBytes) {
  char* start = reinterpret_cast<char*>(block_.data());
  // An empty get area makes the first read call underflow.
  setg(start, start, start);
}

FdReadBuffer::int_type FdReadBuffer::underflow() {
  char* start = reinterpret_cast<char*>(block_.data());
  // Everything of the block was read by now; what waits for the next bytes
  // holds none of those.
  wipe_bytes(start, block_.size());
  setg(start, start, start);
  ssize_t got = 0;
  do {
    got = ::read(fd_, start, block_.size());
  } while (got < 0 && errno == EINTR);
  // End of input and a read error look alike to the stream; the get area stays empty.
  if (got <= 0) return traits_type::eof();
  setg(start, start, start + got);
  // Byte 0xFF becomes 255 here, so it is not mistaken for eof.
  return traits_type::to_int_type(*start);
}

FdWriteBuffer::int_type FdWriteBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char_type byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize FdWriteBuffer::xsputn(const char_type* bytes, std::streamsize count) {
  std::streamsize written = 0;
  while (written < count) {
    const ssize_t done = ::write(fd_, bytes + written, static_cast<std::size_t>(count - written));
    if (done < 0 && errno == EINTR) continue;
    // A short count makes the ostream set badbit.
    if (done <= 0) break;
    written += done;
  }
  return written;
}

}  // namespace keyloft
