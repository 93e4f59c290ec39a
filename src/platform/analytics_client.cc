#include "platform/analytics_client.h"

#include <pthread.h>

#include <utility>

#include "platform/http_client.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

constexpr char kOperatingSystem[] = "linux";

}  // namespace

bool analytics_switch(std::string_view key) {
  return !trim_white_space(key).empty();
}

AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options)
    : options_(std::move(options)),
      sending_(options_.endpoint.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
  if (!sending_) return;
  ensure_http_ready();
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "usage-sender");
}

AnalyticsClient::~AnalyticsClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool AnalyticsClient::track(std::string name, nlohmann::json props) {
  // Without a service to send to, the event goes nowhere.
  if (!sending_) return true;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.max_queued) return false;
    queue_.push_back({std::move(name), std::move(props), now_rfc3339()});
  }
  changed_.notify_all();
  return true;
}

bool AnalyticsClient::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !posting_; });
}

void AnalyticsClient::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // Events that come close together travel together.
    changed_.wait_for(lock, options_.batch_delay,
                      [this] { return stopping_ || queue_.size() >= options_.max_batch; });
    if (stopping_) return;
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    while (!queue_.empty() && events.size() < options_.max_batch) {
      Event& event = queue_.front();
      events.push_back({{"name", std::move(event.name)}, {"props", std::move(event.props)}, {"time", event.time}});
      queue_.pop_front();
    }
    posting_ = true;
    lock.unlock();
    const nlohmann::ordered_json batch{{"app_key", options_.app_key},
                                       {"app_version", options_.app_version},
                                       {"os", kOperatingSystem},
                                       {"events", std::move(events)}};
    post(write_compact_json(batch));
    lock.lock();
    posting_ = false;
    changed_.notify_all();
  }
}

void AnalyticsClient::post(const std::string& body) {
  HttpPost post;
  post.url = options_.endpoint;
  post.content_type = "application/json";
  post.body = body;
  post.abandon = &stopping_;
  // A batch that did not arrive is not sent again.
  post_and_forget(post);
}

}  // namespace keyloft
