/*
 * Builds libcurl easy handles with one common set of options and runs blocking posts on them.
 * post_and_forget takes its handle from new_http_transfer, adds the headers, body, proxy and
 * limits of one HttpPost, performs it on the calling thread and ignores the result. A later option
 * replaces an earlier one on the same handle, which is how a post's own proxy undoes the shared
 * no-proxy list.
 */
#include "platform/http_client.h"

#include <mutex>

namespace keyloft {

namespace {

constexpr char kLoopbackHosts[] = "127.0.0.1,localhost,::1";

// Without a write callback curl prints the answer to stdout. Returning the full size reports every
// byte as consumed; a smaller count would fail the transfer.
size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

// A nonzero return makes curl end the transfer with an error.
int abandon_when_asked(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

}  // namespace

void ensure_http_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpTransfer new_http_transfer(const std::string& url, std::chrono::milliseconds connect_limit) {
  ensure_http_ready();
  HttpTransfer transfer(curl_easy_init(), curl_easy_cleanup);
  if (!transfer) return transfer;
  CURL* handle = transfer.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, kLoopbackHosts);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  return transfer;
}

void post_and_forget(const HttpPost& post) {
  HttpTransfer transfer = new_http_transfer(post.url, post.connect_limit);
  if (!transfer) return;
  CURL* handle = transfer.get();
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + post.content_type).c_str());
  for (const std::string& header : post.headers) headers = curl_slist_append(headers, header.c_str());
  // The services answer at once; waiting for "100 Continue" only delays a post.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (!post.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, post.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying, so the viewed bytes must outlive the perform below.
  // The explicit size lets the body hold NULs and lack a terminator.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  if (post.proxy) {
    // An explicit proxy (even an empty one) turns off curl's own reading of
    // the proxy variables, and an empty no-proxy list keeps NO_PROXY from
    // overriding the choice.
    curl_easy_setopt(handle, CURLOPT_PROXY, post.proxy->c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(post.time_limit.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);
  if (post.abandon != nullptr) {
    // Progress callbacks are off by default; without this the flag would not be looked at.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abandon_when_asked);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(post.abandon));
  }
  (void)curl_easy_perform(handle);
  // The handle only points at the list, so it is freed after the transfer has run.
  curl_slist_free_all(headers);
}

}  // namespace keyloft
