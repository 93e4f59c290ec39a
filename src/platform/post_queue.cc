/*
 * Hands texts from any calling thread to one sender thread. push(), flush() and run() share the
 * queue and its counters under mutex_, and all of them signal or wait on changed_, so each wait
 * checks its own condition again.
 */
#include "platform/post_queue.h"

#include <utility>

#include "platform/process.h"

namespace keyloft {

PostQueue::PostQueue(PostQueueOptions options) : options_(std::move(options)) {
  ensure_http_ready();
  thread_ = std::thread([this] {
    name_this_thread(options_.thread_name.c_str());
    run();
  });
}

PostQueue::~PostQueue() {
  {
    // Although stopping_ is atomic, it is set under the lock: otherwise run() could test it, miss
    // the notification and sleep on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PostQueue::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    // held_bytes_ never exceeds max_bytes, so the subtraction cannot wrap, whereas adding the
    // sizes could.
    if (stopping_ || queue_.size() >= options_.max_queued || text.size() > options_.max_bytes - held_bytes_) {
      return false;
    }
    held_bytes_ += text.size();
    queue_.push_back(std::move(text));
  }
  changed_.notify_all();
  return true;
}

bool PostQueue::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !posting_; });
}

void PostQueue::run() {
  const PostBatching& batching = options_.batching;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // Texts that come close together travel together.
    if (batching.delay > std::chrono::milliseconds::zero()) {
      changed_.wait_for(lock, batching.delay,
                        [this, &batching] { return stopping_ || queue_.size() >= batching.max_items; });
      if (stopping_) return;
    }
    std::vector<std::string> items;
    std::size_t batch_bytes = 0;
    while (!queue_.empty() && items.size() < batching.max_items) {
      batch_bytes += queue_.front().size();
      items.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Set before the lock is released, so that flush() does not take the emptied queue for
    // finished work while this batch is still being posted.
    posting_ = true;
    lock.unlock();
    const std::string body = batching.body(std::move(items));
    HttpPost post = options_.request;
    post.body = body;
    post.abandon = &stopping_;
    // The outcome changes nothing: what did not arrive is not sent again.
    post_and_forget(post);
    lock.lock();
    held_bytes_ -= batch_bytes;
    posting_ = false;
    changed_.notify_all();
  }
}

}  // namespace keyloft
