#include "platform/analytics_client.h"

#include <utility>
#include <vector>

#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

constexpr char kOperatingSystem[] = "linux";

// One batch: the events, each already written as {"name", "props", "time"},
// inside the members that every batch carries.
std::string batch_body(const std::string& app_key, const std::string& app_version,
                       std::vector<std::string> events) {
  std::string body = "{\"app_key\":" + json_string_literal(app_key) +
                     ",\"app_version\":" + json_string_literal(app_version) + ",\"os\":\"" +
                     kOperatingSystem + "\",\"events\":[";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    body += events[i];
  }
  body += "]}";
  return body;
}

}  // namespace

bool analytics_switch(std::string_view key) {
  return !trim_white_space(key).empty();
}

AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options) {
  if (options.endpoint.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;
  PostQueueOptions queue;
  queue.thread_name = "usage-sender";
  queue.request.url = options.endpoint;
  queue.request.content_type = "application/json";
  queue.batching.max_items = options.max_batch;
  queue.batching.delay = options.batch_delay;
  queue.batching.body = [key = options.app_key,
                         version = options.app_version](std::vector<std::string> events) {
    return batch_body(key, version, std::move(events));
  };
  queue.max_queued = options.max_queued;
  queue.max_bytes = options.max_queued_bytes;
  queue_ = std::make_unique<PostQueue>(std::move(queue));
}

AnalyticsClient::~AnalyticsClient() = default;

bool AnalyticsClient::track(std::string name, nlohmann::json props) {
  // Without a service to send to, the event goes nowhere.
  if (!queue_) return true;
  // Written now, so that the queue holds (and counts) what will be sent.
  const nlohmann::ordered_json event{
      {"name", std::move(name)}, {"props", std::move(props)}, {"time", now_rfc3339()}};
  return queue_->push(write_compact_json(event));
}

bool AnalyticsClient::flush(std::chrono::milliseconds timeout) {
  return !queue_ || queue_->flush(timeout);
}

}  // namespace keyloft
