/*
 * Hands envelopes from the threads that call send to one worker that posts them. The mutex guards
 * the queue and the posting flag, and one condition variable serves both the worker waiting for
 * work and flush waiting for none. The destructor sets the stop flag, wakes the worker and joins
 * it.
 */
#include "monitoring/crash_transport.h"

#include <pthread.h>

#include <utility>

#include "monitoring/crash_event.h"
#include "platform/http_client.h"

namespace keyloft {

EnvelopeSender::EnvelopeSender(EnvelopeTransportOptions options) : options_(std::move(options)) {
  ensure_http_ready();
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "crash-sender");
}

EnvelopeSender::~EnvelopeSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void EnvelopeSender::send(std::string envelope) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= kMaxQueued) return;
    queue_.push_back(std::move(envelope));
  }
  changed_.notify_all();
}

bool EnvelopeSender::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The envelope in flight has already left the queue, so an empty queue alone does not mean it
  // went out.
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !posting_; });
}

void EnvelopeSender::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string envelope = std::move(queue_.front());
    queue_.pop_front();
    posting_ = true;
    // Released during the transfer so that send can queue meanwhile.
    lock.unlock();
    post(envelope);
    lock.lock();
    posting_ = false;
    changed_.notify_all();
  }
}

void EnvelopeSender::post(const std::string& envelope) {
  HttpPost post;
  post.url = options_.url;
  post.content_type = "application/x-sentry-envelope";
  post.headers = {"X-Sentry-Auth: " + options_.auth_header};
  post.user_agent = std::string(crash_client_name());
  post.body = envelope;
  // Only the proxy chosen at start-up is ever used.
  post.proxy = options_.proxy;
  // The worker cannot see a notification while it is posting, so the transfer watches the flag
  // itself.
  post.abandon = &stopping_;
  // The outcome changes nothing: a report that did not arrive is not retried.
  post_and_forget(post);
}

}  // namespace keyloft
