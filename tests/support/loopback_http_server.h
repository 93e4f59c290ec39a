// A small HTTP/1.1 server on 127.0.0.1 for tests that stand in for a hosted
// service (crash reports, usage analytics, the update feed). It listens on an
// ephemeral port, answers one request per connection, records every request,
// and stops by itself after a bounded time or number of requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace keyloft {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as sent: a path, or an absolute address when the server acts as a proxy
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // chunked bodies are joined
    // The value of the first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
  };
  struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers;
    // When not empty, sent exactly as it is in place of the reply built from
    // the fields above (a server that breaks the protocol).
    std::string raw;
    // When above zero (and `raw` is empty), the head goes out at once and
    // then the body one byte at a time, each after this pause (a server that
    // trickles); it stops when the client goes or the server stops.
    std::chrono::milliseconds drip{0};
  };
  using Handler = std::function<Response(const Request&)>;
  struct Limits {
    // The server stops accepting after this long, whatever happens.
    std::chrono::milliseconds lifetime{60'000};
    std::size_t max_requests = 100;
    std::size_t max_request_bytes = 16u << 20;
    // A connection that sends nothing for this long is dropped.
    std::chrono::milliseconds read_timeout{5'000};
  };

  // Starts listening at once; an empty handler answers 200 with "{}". The
  // handler runs on the server's thread. Throws std::runtime_error when the
  // socket cannot be set up.
  explicit LoopbackHttpServer(Handler handler = {});
  LoopbackHttpServer(Handler handler, Limits limits);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // The requests answered so far, in arrival order.
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were answered, at most `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops accepting and joins the server's thread; idempotent.
  void stop();

 private:
  void serve();
  void handle_connection(int fd);

  Handler handler_;
  const Limits limits_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace keyloft
