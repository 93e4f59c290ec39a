// The program's HTTP transfers over libcurl, with the settings they all
// share: only http and https are spoken, the server's certificate and host
// name are always verified, no signal is raised, a connection that cannot be
// made in time fails, and this machine is never reached through a proxy.
// Used by the crash-report sender, the usage-analytics client and the
// update feed.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

// Sets libcurl up once for the process; every call after the first does
// nothing. The senders call it while they start, so that it happens before
// their threads transfer anything.
void ensure_http_ready();

using HttpTransfer = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A new transfer of `url` with the shared settings; null when libcurl cannot
// make one. The proxy is the one the environment names.
HttpTransfer new_http_transfer(const std::string& url, std::chrono::milliseconds connect_limit);

// A POST whose answer does not matter to the sender.
struct HttpPost {
  std::string url;
  std::string content_type;
  std::vector<std::string> headers;  // further "Name: value" lines
  std::string user_agent;            // none when empty
  std::string_view body;
  // Exactly this proxy ("" for a direct connection), whatever the
  // environment says; none: the environment's proxy, as for any transfer.
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds time_limit{30'000};
  // While a post runs, its turning true abandons it.
  const std::atomic<bool>* abandon = nullptr;
};

// Posts once and drops the answer; a post that fails is not retried.
void post_and_forget(const HttpPost& post);

}  // namespace keyloft
