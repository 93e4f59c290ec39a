// The crash-report client's sending side: envelopes are posted to the
// service over HTTP(S) from a thread of its own, so the thread that crashed
// only queues its report and waits a bounded time for it to go out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace keyloft {

struct EnvelopeTransportOptions {
  std::string url;          // where envelopes are posted
  std::string auth_header;  // the X-Sentry-Auth value
  std::string proxy;        // proxy address, or empty for a direct connection
};

// Posts queued envelopes one at a time. The service's certificate is always
// verified; only http and https are spoken; no redirect is followed; the
// proxy is exactly the one given (the proxy variables are not consulted
// again here). A failed post is dropped: a crash report is not retried.
class EnvelopeSender {
 public:
  explicit EnvelopeSender(EnvelopeTransportOptions options);
  // Stops the sending thread at once: a post in flight is abandoned and
  // envelopes still queued are dropped. Call flush() first to give them time.
  ~EnvelopeSender();
  EnvelopeSender(const EnvelopeSender&) = delete;
  EnvelopeSender& operator=(const EnvelopeSender&) = delete;

  // Queues `envelope`; drops it when kMaxQueued envelopes already wait.
  void send(std::string envelope);
  // Waits until every queued envelope has been posted (or has failed), at
  // most `timeout`; true when nothing is left.
  bool flush(std::chrono::milliseconds timeout);

  static constexpr std::size_t kMaxQueued = 32;

 private:
  void run();
  void post(const std::string& envelope);

  const EnvelopeTransportOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool posting_ = false;
  // Also read by the transfer's progress check, which abandons a post in flight.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace keyloft
