/*
 * Drives HeadlessHost through serve_headless_calls with string streams and compares the lines it
 * writes. harness_commands supplies two small commands, one that answers and one that emits before
 * it answers, so replies and events share one output. A second thread and a flush-counting buffer
 * check the lock and the flush per line; the usage queue is tested by direct calls.
 */
#include "lib/headless_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace keyloft {
namespace {

using nlohmann::ordered_json;

// getline yields nothing after a final line feed, so expected lists need no trailing empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CommandTable harness_commands() {
  CommandTable table;
  table.add("echo", [](CommandContext& context) -> Result<ordered_json> {
    // A missing key or a bytes payload returns its error here, which the host writes as an err
    // line.
    KL_ASSIGN_OR_RETURN(std::string text, context.text("text"));
    return ordered_json(text);
  });
  table.add("announce", [](CommandContext& context) -> Result<ordered_json> {
    // Emitted while the command still runs, so the event line comes before this call's own ok
    // line.
    context.app().emit("project-changed", R"({"project_id":"p1"})");
    return ordered_json(nullptr);
  });
  return table;
}

TEST(HeadlessHost, AnswersEachLineInOrderWithEventsBetween) {
  std::ostringstream out;
  HeadlessHost host(out, make_memory_credential_store(), false);
  // Arguments come with an escaped tab, absent, empty and as raw bytes. The 10,000-byte text
  // outgrows the 4,096 bytes reserved for a line, and the last call has no line feed, so the end
  // of input must complete it.
  std::istringstream in(
      "echo\t{\"text\":\"a\\tb\"}\n"
      "echo\n"
      "echo\t\n"
      "echo\t@bytes\n"
      "announce\t{}\n"
      "nope\t{\"text\":1}\n"
      "echo\t{\"text\":\"" +
      std::string(10'000, 'x') +
      "\"}\n"
      "echo\t{\"text\":\"last\"}");
  serve_headless_calls(in, harness_commands(), host);
  EXPECT_EQ(
      lines_of(out.str()),
      (std::vector<std::string>{
          "ok\t\"a\\tb\"",
          "err\t\"invalid args `text` for command `echo`: command echo missing required key text\"",
          "err\t\"invalid args `text` for command `echo`: command echo missing required key text\"",
          "err\t\"invalid args `text` for command `echo`: command echo expected a value for key text but the "
          "IPC call used a bytes payload\"",
          "event\tproject-changed\t{\"project_id\":\"p1\"}",
          "ok\tnull",
          "err\t\"Command nope not found\"",
          "ok\t\"" + std::string(10'000, 'x') + "\"",
          "ok\t\"last\"",
      }));
}

TEST(HeadlessHost, EventsFromAnotherThreadNeverCutIntoAReply) {
  std::ostringstream out;
  HeadlessHost host(out, make_memory_credential_store(), false);
  std::string input;
  for (int i = 0; i < 300; ++i) input += "echo\t{\"text\":\"" + std::string(200, 'x') + "\"}\n";
  std::istringstream in(input);

  std::thread watcher([&] {
    for (int i = 0; i < 300; ++i) host.emit("project-changed", R"({"project_id":"p"})");
  });
  serve_headless_calls(in, harness_commands(), host);
  // Joined before the output is read, since out.str() does not take the host's lock.
  watcher.join();

  const std::string reply = "ok\t\"" + std::string(200, 'x') + "\"";
  const std::string event = "event\tproject-changed\t{\"project_id\":\"p\"}";
  int replies = 0;
  int events = 0;
  for (const std::string& line : lines_of(out.str())) {
    if (line == reply) {
      ++replies;
    } else {
      // Stops at the first line that is neither a whole reply nor a whole event, so a torn line is
      // itself shown.
      ASSERT_EQ(line, event);
      ++events;
    }
  }
  EXPECT_EQ(replies, 300);
  EXPECT_EQ(events, 300);
}

// Counts the flushes of what the host writes.
class FlushCountingBuffer : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // std::ostream::flush reaches the buffer through sync(), so each flush of the stream counts once
  // here.
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

// std::cin comes tied to std::cout. Were the tie kept, every read of a call
// would flush the replies from the reading thread, outside the host's lock,
// racing a watcher thread's event into the same file buffer (lines lost or
// cut under load); only the host's own flush, one per line, may happen.
TEST(HeadlessHost, ReadingACallNeverFlushesTheReplies) {
  FlushCountingBuffer buffer;
  std::ostream out(&buffer);
  HeadlessHost host(out, make_memory_credential_store(), false);
  std::istringstream in("echo\t{\"text\":\"a\"}\nannounce\t{}\necho\t{\"text\":\"b\"}\n");
  in.tie(&out);
  serve_headless_calls(in, harness_commands(), host);
  EXPECT_EQ(lines_of(buffer.str()),
            (std::vector<std::string>{"ok\t\"a\"", "event\tproject-changed\t{\"project_id\":\"p1\"}",
                                      "ok\tnull", "ok\t\"b\""}));
  // Three calls give four lines, because announce writes an event and a reply, and each line is
  // flushed once.
  EXPECT_EQ(buffer.flushes, 4);
}

TEST(HeadlessHost, QueuesUsageEventsOnlyWithTheSwitchOn) {
  std::ostringstream out;
  HeadlessHost off(out, make_memory_credential_store(), false);
  EXPECT_FALSE(off.track_event("app_started", {{"schema_version", "v1"}}));
  HeadlessHost on(out, make_memory_credential_store(), true);
  EXPECT_TRUE(on.track_event("app_started", {{"schema_version", "v1"}}));
  // ASSERT, because the next line indexes the first entry, which an empty list does not have.
  ASSERT_EQ(on.tracked_events().size(), 1u);
  EXPECT_EQ(on.tracked_events()[0].name, "app_started");
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace keyloft
