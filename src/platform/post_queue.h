// The one sending side of the program's reports to hosted services (crash
// reports, usage events): texts are queued and returned from at once, and a
// sender thread of the queue's own posts them, alone or several in one body,
// to one address. Nothing queued ever gets in the way of the program: a full
// queue drops the new text, and a post that fails is dropped, silently and
// without retry.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace keyloft {

// How queued texts travel: up to `max_items` in one post, the first waiting
// up to `delay` for others to join it, in the one body that `body` makes of
// them (in queue order).
struct PostBatching {
  std::size_t max_items = 1;
  std::chrono::milliseconds delay{0};
  std::function<std::string(std::vector<std::string> items)> body;
};

struct PostQueueOptions {
  // The thread's name (the system keeps 15 bytes).
  std::string thread_name;
  // Every post: address, content type, headers, user agent, proxy and time
  // limits. The body and the abandon flag are the queue's.
  HttpPost request;
  PostBatching batching;
  // The queue takes no more than `max_queued` texts waiting, nor more than
  // `max_bytes` of them waiting and being posted together.
  std::size_t max_queued = 32;
  std::size_t max_bytes = 4u << 20;
};

class PostQueue {
 public:
  // Starts the sender thread.
  explicit PostQueue(PostQueueOptions options);
  // Stops the sender at once: a post in flight is abandoned and texts still
  // queued are dropped. Call flush() first to give them time.
  ~PostQueue();
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // Queues `text`; false when it was dropped because the queue is full (by
  // count or by bytes).
  bool push(std::string text);
  // Waits until every queued text has been posted (or has failed), at most
  // `timeout`; true when nothing is left.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void run();

  const PostQueueOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t held_bytes_ = 0;  // queued and in flight
  bool posting_ = false;
  // Also read by the transfer's progress check, which abandons a post in flight.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace keyloft
