/*
 * Checks both stream buffers over real pipes: one test reads lines and then looks into the block,
 * the other writes without flushing and reads the pipe back.
 */
#include "platform/fd_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace keyloft {
namespace {

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// The block the buffer reads into, as the reader last left it.
class ReadBlock : public FdReadBuffer {
 public:
  using FdReadBuffer::FdReadBuffer;
  // The get area starts at the block's first byte, so 64 bytes cover the 29 the test sends.
  std::string held() const { return std::string(eback(), 64); }
};

TEST(FdStreams, ReadLinesLeaveNothingOnceTheReaderAsksForMore) {
  Pipe pipe;
  const std::string text = "first line\nsecret passphrase\n";
  ASSERT_EQ(::write(pipe.write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // With no writer left, the read after the text returns 0 instead of blocking.
  pipe.write_end.reset();

  ReadBlock buffer(pipe.read_end.get());
  std::istream in(&buffer);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "secret passphrase"}));
  // The getline that met end of file ran underflow again, which wiped the block first.
  EXPECT_EQ(buffer.held(), std::string(64, '\0'));
}

TEST(FdStreams, WritesReachTheDescriptorWithoutAFlush) {
  Pipe pipe;
  FdWriteBuffer buffer(pipe.write_end.get());
  std::ostream out(&buffer);
  // These 10,004 bytes must fit in the pipe, as nothing reads until later.
  out << "ok" << '\t' << std::string(10'000, 'v') << '\n';
  pipe.write_end.reset();

  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe.read_end.get(), chunk, sizeof chunk)) > 0;) got.append(chunk, n);
  EXPECT_EQ(got, "ok\t" + std::string(10'000, 'v') + "\n");
}

}  // namespace
}  // namespace keyloft
