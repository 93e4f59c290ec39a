#include "platform/analytics_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/setup.h"
#include "lib/startup.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_app_handle.h"

namespace keyloft {
namespace {

using namespace std::chrono_literals;

// A host whose usage events go to a real client, as the desktop shell's do.
class ClientAppHandle : public TestAppHandle {
 public:
  ClientAppHandle(std::filesystem::path data_dir, AnalyticsClient* client)
      : TestAppHandle(std::move(data_dir)), client_(client) {}
  bool track_event(const std::string& name, const nlohmann::json& properties) override {
    return client_ != nullptr && client_->track(name, properties);
  }

 private:
  AnalyticsClient* client_;
};

AnalyticsClientOptions options_for(const LoopbackHttpServer& collector) {
  AnalyticsClientOptions options;
  options.endpoint = collector.base_url() + "/batch";
  options.app_key = "eu-0123456789";
  options.app_version = "2.0.1";
  options.batch_delay = 50ms;
  return options;
}

// Every event the collector received, in arrival order.
std::vector<nlohmann::json> received_events(const LoopbackHttpServer& collector) {
  std::vector<nlohmann::json> events;
  for (const LoopbackHttpServer::Request& request : collector.requests()) {
    const nlohmann::json batch = nlohmann::json::parse(request.body);
    for (const nlohmann::json& event : batch.at("events")) events.push_back(event);
  }
  return events;
}

TEST(AnalyticsClient, TheCollectorReceivesAppStartedAndPageEventsInCallOrder) {
  TempDir dir;
  LoopbackHttpServer collector;
  AnalyticsClient client(options_for(collector));
  ClientAppHandle app(dir / "data", &client);
  ASSERT_TRUE(setup_application(analytics_switch("eu-0123456789"), app).ok());
  ASSERT_TRUE(client.track("onboarding_started", {{"schema_version", "v1"}}));
  ASSERT_TRUE(client.flush(5s));
  ASSERT_TRUE(client.track("project_imported", {{"schema_version", "v1"}, {"import_source", "folder"}}));
  ASSERT_TRUE(client.track("env_files_compared", {{"schema_version", "v1"}, {"file_count", 2}}));
  ASSERT_TRUE(client.flush(5s));

  const std::vector<LoopbackHttpServer::Request> requests = collector.requests();
  ASSERT_GE(requests.size(), 2u);
  for (const LoopbackHttpServer::Request& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/batch");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Only what was tracked leaves the machine: no data folder, nothing else.
    EXPECT_EQ(request.body.find(dir.path().string()), std::string::npos);
    const nlohmann::json batch = nlohmann::json::parse(request.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : batch.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_key", "app_version", "events", "os"}));
    EXPECT_EQ(batch["app_key"], "eu-0123456789");
    EXPECT_EQ(batch["app_version"], "2.0.1");
    EXPECT_EQ(batch["os"], "linux");
  }
  const std::vector<nlohmann::json> events = received_events(collector);
  ASSERT_EQ(events.size(), 4u);
  const nlohmann::json expected[] = {
      {{"name", "app_started"}, {"props", {{"schema_version", "v1"}}}},
      {{"name", "onboarding_started"}, {"props", {{"schema_version", "v1"}}}},
      {{"name", "project_imported"}, {"props", {{"schema_version", "v1"}, {"import_source", "folder"}}}},
      {{"name", "env_files_compared"}, {"props", {{"schema_version", "v1"}, {"file_count", 2}}}},
  };
  for (size_t i = 0; i < events.size(); ++i) {
    nlohmann::json event = events[i];
    ASSERT_TRUE(event["time"].is_string());
    EXPECT_EQ(event["time"].get<std::string>().substr(event["time"].get<std::string>().size() - 6), "+00:00");
    event.erase("time");
    EXPECT_EQ(event, expected[i]);
  }
}

TEST(AnalyticsClient, WithABlankKeyNothingIsSent) {
  TempDir dir;
  LoopbackHttpServer collector;
  // A blank key turns usage analytics off (start-up then makes no client at
  // all); even a client that could reach the collector gets nothing from
  // the setup hook.
  AnalyticsClient client(options_for(collector));
  ClientAppHandle app(dir / "data", &client);
  ASSERT_TRUE(setup_application(analytics_switch(" \t "), app).ok());
  ASSERT_TRUE(client.flush(5s));
  EXPECT_EQ(collector.request_count(), 0u);
}

TEST(AnalyticsClient, AFullQueueDropsNewEventsAndAFailedSendIsNotRetried) {
  LoopbackHttpServer collector([](const LoopbackHttpServer::Request&) {
    return LoopbackHttpServer::Response{500, "text/plain", "down", {}, {}};
  });
  AnalyticsClientOptions options = options_for(collector);
  options.max_queued = 3;
  options.batch_delay = 300ms;
  {
    AnalyticsClient client(options);
    EXPECT_TRUE(client.track("a", nlohmann::json::object()));
    EXPECT_TRUE(client.track("b", nlohmann::json::object()));
    EXPECT_TRUE(client.track("c", nlohmann::json::object()));
    EXPECT_FALSE(client.track("d", nlohmann::json::object()));
    ASSERT_TRUE(client.flush(5s));
    EXPECT_TRUE(client.track("e", nlohmann::json::object()));
    ASSERT_TRUE(client.flush(5s));
  }
  std::vector<std::string> names;
  for (const nlohmann::json& event : received_events(collector)) names.push_back(event["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "e"}));

  // Nobody listening at all: tracking still returns at once and nothing breaks.
  options.endpoint = "http://127.0.0.1:9/batch";
  AnalyticsClient unreachable(options);
  EXPECT_TRUE(unreachable.track("lost", nlohmann::json::object()));
  EXPECT_TRUE(unreachable.flush(5s));
}

TEST(AnalyticsClient, WhileTheCollectorHangsTheQueueHoldsAtMostItsBytes) {
  // The collector takes the first batch and answers only when released, as a
  // hung service does: what is in flight and what waits behind it count.
  std::mutex mutex;
  std::condition_variable changed;
  bool posted = false;
  bool released = false;
  LoopbackHttpServer collector([&](const LoopbackHttpServer::Request&) {
    std::unique_lock lock(mutex);
    posted = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return LoopbackHttpServer::Response{};
  });
  AnalyticsClientOptions options = options_for(collector);
  options.batch_delay = 0ms;
  options.max_queued_bytes = 8 * 1024;
  const nlohmann::json kilobyte = {{"pad", std::string(1000, 'x')}};
  AnalyticsClient client(options);

  ASSERT_TRUE(client.track("in-flight", kilobyte));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return posted; }));
  }
  // Each event is a little over 1 KB as written: six more fit beside the
  // one in flight, the next does not, while a small one still does.
  std::vector<std::string> accepted;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "big-" + std::to_string(i);
    if (client.track(name, kilobyte)) accepted.push_back(name);
  }
  EXPECT_EQ(accepted, (std::vector<std::string>{"big-1", "big-2", "big-3", "big-4", "big-5", "big-6"}));
  EXPECT_TRUE(client.track("small", nlohmann::json::object()));

  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(client.flush(10s));
  // Sent bytes are given back.
  EXPECT_TRUE(client.track("after", kilobyte));
  ASSERT_TRUE(client.flush(10s));

  std::vector<std::string> names;
  for (const nlohmann::json& event : received_events(collector)) names.push_back(event["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"in-flight", "big-1", "big-2", "big-3", "big-4", "big-5",
                                             "big-6", "small", "after"}));
}

}  // namespace
}  // namespace keyloft
