/*
 * Serves HTTP on a loopback port from one background thread, one connection at a time and one
 * request per connection. The constructor binds the port and starts serve(), which accepts
 * connections until stop, the lifetime or the request limit; handle_connection reads a request,
 * asks the handler for a response, records the request and sends the reply. The mutex guards the
 * recorded requests, which test threads read while the server runs. The wake descriptor is polled
 * beside the sockets, so stop() can interrupt a wait for input.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace keyloft {
namespace {

using Clock = std::chrono::steady_clock;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  // The lambda takes unsigned char because tolower is undefined for negative values.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// send() may take only part of the data, so it repeats with the rest. MSG_NOSIGNAL turns a client
// that has gone into an error, and so false, where SIGPIPE would end the test process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads a connection's bytes into a buffer, waiting at most the read
// time-out for each piece and never past the server's stop.
class ConnectionReader {
 public:
  ConnectionReader(int fd, int wake_fd, std::chrono::milliseconds timeout, size_t max_bytes)
      : fd_(fd), wake_fd_(wake_fd), timeout_(timeout), max_bytes_(max_bytes) {}

  // Further reads can move the buffer's storage, so callers keep offsets into it and no views.
  std::string& buffer() { return buffer_; }

  // Reads more; false on end of stream, time-out, stop or size limit.
  bool read_more() {
    // Checked before a read, so the buffer can pass the limit by part of one chunk: with a limit
    // of 100 and 99 bytes held, a read may bring it to 16,483.
    if (buffer_.size() >= max_bytes_) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout_.count()));
    // A stop wins over data that is waiting. The wake descriptor is never read, so it stays
    // readable and every later poll sees the stop too.
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Ensures `count` bytes are buffered.
  bool need(size_t count) {
    while (buffer_.size() < count) {
      if (!read_more()) return false;
    }
    return true;
  }

  // Position of `token` at or after `from`, reading as needed.
  std::optional<size_t> find(std::string_view token, size_t from) {
    for (;;) {
      // Each search starts again at `from`, so a token split between two reads is found as well.
      const size_t at = buffer_.find(token, from);
      if (at != std::string::npos) return at;
      if (!read_more()) return std::nullopt;
    }
  }

 private:
  int fd_;
  int wake_fd_;
  std::chrono::milliseconds timeout_;
  size_t max_bytes_;
  std::string buffer_;
};

// Joins the chunks from `start` on. For "5\r\nhello\r\n0\r\n\r\n" at 0, the size line ends at 1,
// the data is at 3 to 7 and the next size line at 10; its 0 ends the body, and the empty line at
// 13 ends the trailer.
std::optional<std::string> read_chunked_body(ConnectionReader& reader, size_t start) {
  std::string body;
  size_t at = start;
  for (;;) {
    const std::optional<size_t> line_end = reader.find("\r\n", at);
    if (!line_end) return std::nullopt;
    const std::string size_line = reader.buffer().substr(at, *line_end - at);
    char* end = nullptr;
    // strtoul stops at the first character that is no hex digit, so a chunk extension after ";" is
    // ignored. A line with no number at all fails.
    const unsigned long size = std::strtoul(size_line.c_str(), &end, 16);
    if (end == size_line.c_str()) return std::nullopt;
    at = *line_end + 2;
    if (size == 0) {
      // Trailer lines up to the empty one.
      for (;;) {
        const std::optional<size_t> trailer_end = reader.find("\r\n", at);
        if (!trailer_end) return std::nullopt;
        const bool empty = *trailer_end == at;
        at = *trailer_end + 2;
        if (empty) return body;
      }
    }
    // The 2 covers the line break after the data, which is skipped but not checked.
    if (!reader.need(at + size + 2)) return std::nullopt;
    body.append(reader.buffer(), at, size);
    at += size + 2;
  }
}

}  // namespace

std::string LoopbackHttpServer::Request::header(std::string_view name) const {
  // The first matching header wins; an absent one and an empty one both give an empty string.
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return {};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : LoopbackHttpServer(std::move(handler), Limits{}) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A constructor that throws gets no destructor call, so the later failures close the socket by
  // hand.
  if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the kernel picks a free port, which getsockname then reports, so servers running
  // side by side do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: eventfd failed");
  }
  // Started last, since serve() uses the descriptors and limits at once.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The thread polls wake_fd_, so it must have ended before that descriptor is closed.
  stop();
  ::close(wake_fd_);
}

std::string LoopbackHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Satisfied once the requests are recorded, which comes before their replies are sent. False
  // when the time-out passes first.
  return answered_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::stop() {
  // After the join the thread is no longer joinable, so stopping twice does nothing. The handler
  // must not call this, as it runs on the very thread that is joined.
  if (!thread_.joinable()) return;
  // An eventfd takes writes of 8 bytes, hence the 64-bit value.
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
  thread_.join();
}

void LoopbackHttpServer::serve() {
  const Clock::time_point deadline = Clock::now() + limits_.lifetime;
  for (;;) {
    // Counts only recorded requests, so a connection dropped for a malformed or incomplete request
    // does not use up the limit.
    if (request_count() >= limits_.max_requests) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) break;
    // Also taken when poll times out; the check of the time left then ends the loop.
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle_connection(connection);
    ::close(connection);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void LoopbackHttpServer::handle_connection(int fd) {
  ConnectionReader reader(fd, wake_fd_, limits_.read_timeout, limits_.max_request_bytes);
  const std::optional<size_t> head_end = reader.find("\r\n\r\n", 0);
  if (!head_end) return;
  const std::string head = reader.buffer().substr(0, *head_end);

  Request request;
  size_t line_start = 0;
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  // Searches for the space after the target: in "GET /a HTTP/1.1" the spaces are at 3 and 6, so
  // the target is the 2 characters from 4.
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // `head` lacks its closing line break, so the last header ends at npos. Lines without a colon
  // are skipped.
  while (line_end != std::string::npos) {
    line_start = line_end + 2;
    line_end = head.find("\r\n", line_start);
    const std::string_view line = std::string_view(head).substr(
        line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }

  // A client that sent this header may hold its body back until the interim reply arrives, so it
  // goes out before the body is read.
  if (equals_ignoring_case(request.header("Expect"), "100-continue")) {
    write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const size_t body_start = *head_end + 4;
  // Chunked encoding is looked at first, so a Content-Length beside it is ignored. With neither
  // header the body stays empty.
  if (equals_ignoring_case(request.header("Transfer-Encoding"), "chunked")) {
    std::optional<std::string> body = read_chunked_body(reader, body_start);
    if (!body) return;
    request.body = std::move(*body);
  } else if (const std::string length_text = request.header("Content-Length"); !length_text.empty()) {
    const size_t length = std::strtoull(length_text.c_str(), nullptr, 10);
    // The length is compared with the limit before the sum is formed, so a huge value is refused
    // without waiting for its bytes.
    if (length > limits_.max_request_bytes || !reader.need(body_start + length)) {
      write_all(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    request.body = reader.buffer().substr(body_start, length);
  }

  // Without a handler the default response is sent. The handler runs on the server thread, so a
  // slow one delays the next connection.
  const Response response = handler_ ? handler_(request) : Response{};
  std::string reply =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  reply += "Content-Type: " + response.content_type + "\r\n";
  reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [key, value] : response.headers) reply += key + ": " + value + "\r\n";
  reply += "Connection: close\r\n\r\n" + response.body;
  {
    // Recorded before the reply goes out, so a client that has its answer
    // can count on the request being visible.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  answered_.notify_all();
  // A raw response replaces the built reply, headers included, and is sent in one go even if a
  // drip is set.
  if (response.drip.count() <= 0 || !response.raw.empty()) {
    write_all(fd, response.raw.empty() ? reply : response.raw);
    return;
  }
  std::string_view rest(reply);
  // The head is whatever comes before the body. It goes out at once and only the body drips: 10
  // bytes at 50 ms take at least 500 ms.
  const std::string_view reply_head = rest.substr(0, rest.size() - response.body.size());
  if (!write_all(fd, reply_head)) return;
  rest.remove_prefix(reply_head.size());
  for (; !rest.empty(); rest.remove_prefix(1)) {
    pollfd stop{wake_fd_, POLLIN, 0};
    // poll serves as a sleep that a stop can cut short: 0 means that the pause has passed, and
    // anything else ends the reply early.
    if (::poll(&stop, 1, static_cast<int>(response.drip.count())) != 0) return;
    if (!write_all(fd, rest.substr(0, 1))) return;
  }
}

}  // namespace keyloft
