// The usage-analytics client: named events with JSON properties are queued
// and returned from at once; a sender thread of its own posts them in
// batches to the analytics service as one JSON document each:
//
//   {"app_key": KEY, "app_version": "2.0.1", "os": "linux",
//    "events": [{"name": NAME, "props": {...}, "time": RFC 3339 UTC}, ...]}
//
// Usage analytics never gets in the way: a full queue (by count or by bytes)
// drops the new event, and a batch that cannot be posted is dropped,
// silently and without retry.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/post_queue.h"

namespace keyloft {

// Whether usage analytics is on for `key`: anything left after trimming
// Unicode white space at both ends.
bool analytics_switch(std::string_view key);

struct AnalyticsClientOptions {
  std::string endpoint;  // where batches are posted; blank (also after trimming): events are dropped
  std::string app_key;
  std::string app_version;
  // How long the first event of a batch waits for others to join it.
  std::chrono::milliseconds batch_delay{1000};
  std::size_t max_queued = 256;
  // What the events waiting and being posted may hold together, as written.
  std::size_t max_queued_bytes = 1u << 20;
  std::size_t max_batch = 50;
};

class AnalyticsClient {
 public:
  explicit AnalyticsClient(AnalyticsClientOptions options);
  // Stops the sender at once: a post in flight is abandoned, queued events
  // are dropped.
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // Queues the event `name` with `props` (an object) stamped with the current
  // time; false when it was dropped because the queue is full.
  bool track(std::string name, nlohmann::json props);

  // Waits until every queued event has been posted or dropped, at most
  // `timeout`; true when nothing is left.
  bool flush(std::chrono::milliseconds timeout);

 private:
  // None while no endpoint is configured.
  std::unique_ptr<PostQueue> queue_;
};

}  // namespace keyloft
