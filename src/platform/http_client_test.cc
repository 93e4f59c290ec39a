#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/loopback_http_server.h"

namespace keyloft {
namespace {

// The proxy variables curl reads, unset for the test and put back after it.
class ProxyVariables {
 public:
  ProxyVariables() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~ProxyVariables() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",    "no_proxy"};
  std::vector<std::optional<std::string>> saved_;
};

HttpPost post_to(const std::string& url) {
  HttpPost post;
  post.url = url;
  post.content_type = "application/json";
  post.headers = {"X-Test: one"};
  post.user_agent = "keyloft-test/1";
  post.body = R"({"n":1})";
  return post;
}

TEST(HttpPost, AGivenProxyCarriesEveryPostAndTheEnvironmentsNeverReachesThisMachine) {
  ProxyVariables clean;
  LoopbackHttpServer service;
  LoopbackHttpServer proxy;

  // The sender's own proxy, even for an address of this machine.
  HttpPost through_proxy = post_to("http://127.0.0.1:9/envelope");
  through_proxy.proxy = proxy.base_url();
  post_and_forget(through_proxy);
  ASSERT_EQ(proxy.request_count(), 1u);
  const LoopbackHttpServer::Request request = proxy.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "http://127.0.0.1:9/envelope");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Test"), "one");
  EXPECT_EQ(request.header("User-Agent"), "keyloft-test/1");
  EXPECT_EQ(request.body, R"({"n":1})");

  // Without one, the environment's proxy is left out for this machine.
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  post_and_forget(post_to(service.base_url() + "/batch"));
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_EQ(proxy.request_count(), 1u);

  // An explicit direct connection ignores the environment's proxy too.
  HttpPost direct = post_to(service.base_url() + "/batch");
  direct.proxy = "";
  post_and_forget(direct);
  EXPECT_EQ(service.request_count(), 2u);
  EXPECT_EQ(proxy.request_count(), 1u);
}

}  // namespace
}  // namespace keyloft
