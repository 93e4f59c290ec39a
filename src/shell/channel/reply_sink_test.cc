/*
 * Checks that a call gets one answer and that it reaches the page only when the main thread runs
 * its queue. A sink posts its work into MainLoop from worker threads, and run() then carries it
 * out on the test's thread, where Page records the text and the thread. The order is the same in
 * both tests: let the workers finish, run the loop, then look at the page.
 */
#include "shell/channel/reply_sink.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/channel/page_bridge.h"

namespace keyloft {
namespace {

// The main thread's loop as the sink sees it: work posted from anywhere
// waits until the test thread, standing for the main thread, runs it.
class MainLoop {
 public:
  MainThreadPost post() {
    // The returned function keeps a pointer to this loop, so the loop must outlive each sink made
    // from it; the tests declare it first for that reason.
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(work));
    };
  }
  void run() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      // The queue is swapped out under the lock and run after it is released, so a step that posts
      // again does not deadlock; its work waits for the next run().
      work.swap(queued_);
    }
    for (auto& step : work) step();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;
};

// What reached the page, and on which thread.
struct Page {
  std::vector<std::string> envelopes;
  std::vector<std::thread::id> threads;
  EnvelopeDelivery deliver() {
    return [this](const std::string& envelope) {
      envelopes.push_back(envelope);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

TEST(MainThreadReplySink, AnAnswerOrADropOnAWorkerReachesThePageOnlyThroughTheMainThread) {
  const std::string dropped = bridge_reply_envelope(CommandReply::failure(kDroppedCallText));
  struct Case {
    const char* name;
    std::function<void(ReplySink)> on_worker;
    std::string expected;
  };
  // The unanswered case ignores its sink, so the release alone must produce the failure. The case
  // with two answers expects 1, the value sent first.
  const Case cases[] = {
      {"answered", [](ReplySink sink) { sink(plugin_success("done")); }, R"({"ok":true,"value":"done"})"},
      {"failed", [](ReplySink sink) { sink(CommandReply::failure("no feed")); },
       R"({"ok":false,"value":"no feed"})"},
      {"let go unanswered", [](ReplySink) {}, dropped},
      {"answered twice",
       [](ReplySink sink) {
         sink(plugin_success(1));
         sink(plugin_success(2));
       },
       R"({"ok":true,"value":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop main;
    Page page;
    ReplySink sink = main_thread_reply_sink(main.post(), page.deliver());
    // The worker takes the only copy, so a drop happens on its side.
    std::thread worker([&, sink = std::move(sink)]() mutable { c.on_worker(std::exchange(sink, nullptr)); });
    // After the join, whatever the worker posted is already queued, so a page that is still empty
    // shows that nothing was delivered directly.
    worker.join();
    EXPECT_TRUE(page.envelopes.empty()) << "the page was reached off the main thread";
    main.run();
    ASSERT_EQ(page.envelopes, std::vector<std::string>{c.expected});
    EXPECT_EQ(page.threads.front(), std::this_thread::get_id());
  }
}

TEST(MainThreadReplySink, CopiesAnsweringAtOnceFromManyThreadsGiveOneAnswer) {
  MainLoop main;
  Page page;
  {
    // The block releases the test's own copy before run(), so a failure wrongly queued by the last
    // release would show up as a second envelope.
    ReplySink sink = main_thread_reply_sink(main.post(), page.deliver());
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) workers.emplace_back([sink, i] { sink(plugin_success(i)); });
    for (std::thread& worker : workers) worker.join();
  }
  main.run();
  ASSERT_EQ(page.envelopes.size(), 1u);
  // Which worker wins is open, so only the start is compared; it still rules out the failure text
  // of a dropped call.
  EXPECT_EQ(page.envelopes.front().rfind(R"({"ok":true,"value":)", 0), 0u) << page.envelopes.front();
}

}  // namespace
}  // namespace keyloft
