#include "platform/analytics_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <utility>

#include "shared/ids_and_time.h"
#include "shared/json/reply_writer.h"

namespace keyloft {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTransferTimeoutSeconds = 30;
constexpr char kOperatingSystem[] = "linux";

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

int abandon_when_stopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

}  // namespace

AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options)
    : options_(std::move(options)),
      sending_(options_.endpoint.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
  if (!sending_) return;
  ensure_curl_initialized();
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
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, options_.endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // This machine is never reached through a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abandon_when_stopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping_);
  // A batch that did not arrive is not sent again.
  (void)curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace keyloft
