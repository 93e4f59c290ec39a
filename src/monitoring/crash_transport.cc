#include "monitoring/crash_transport.h"

#include <curl/curl.h>
#include <pthread.h>

#include <mutex>
#include <utility>

#include "monitoring/crash_event.h"

namespace keyloft {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTransferTimeoutSeconds = 30;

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

EnvelopeSender::EnvelopeSender(EnvelopeTransportOptions options) : options_(std::move(options)) {
  ensure_curl_initialized();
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
    lock.unlock();
    post(envelope);
    lock.lock();
    posting_ = false;
    changed_.notify_all();
  }
}

void EnvelopeSender::post(const std::string& envelope) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  const std::string auth = "X-Sentry-Auth: " + options_.auth_header;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  // The collector answers at once; waiting for "100 Continue" only delays a report.
  headers = curl_slist_append(headers, "Expect:");
  const std::string user_agent(crash_client_name());

  curl_easy_setopt(curl, CURLOPT_URL, options_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy turns off curl's own reading of the proxy variables, so
  // only the proxy chosen at start-up is ever used; an empty no-proxy list
  // likewise keeps NO_PROXY from overriding that choice.
  curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abandon_when_stopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping_);

  // The outcome changes nothing: a report that did not arrive is not retried.
  (void)curl_easy_perform(curl);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace keyloft
