#include "monitoring/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace keyloft {
namespace {

struct RedactionCase {
  const char* input;
  const char* expected;
};

// Each rule's catches and misses, and how the four rules meet.
const RedactionCase kCases[] = {
    // Secret assignments.
    {"failed: API_KEY = abc123, next", "failed: API_KEY=[REDACTED], next"},
    {"KEY=abc", "KEY=abc"},
    {"TOKEN=abc SECRET=abc PASS=abc PASSWORD=abc DSN=abc",
     "TOKEN=abc SECRET=abc PASS=abc PASSWORD=abc DSN=abc"},
    {"PASSKEY=z", "PASSKEY=[REDACTED]"},
    {"X_SECRET=1;Y_TOKEN=2,Z_PASSWORD=3", "X_SECRET=[REDACTED];Y_TOKEN=[REDACTED],Z_PASSWORD=[REDACTED]"},
    {"api_key =\tabc", "api_key=[REDACTED]"},
    {"Db_Pass=hunter2 ok", "Db_Pass=[REDACTED] ok"},
    {"API_KEY=", "API_KEY="},
    {"API_KEY=, next", "API_KEY=, next"},
    {"API_KEY=;", "API_KEY=;"},
    {"API_KEY=   ", "API_KEY=   "},
    {"1API_KEY=abc _API_KEY=abc", "1API_KEY=abc _API_KEY=abc"},
    {"DB_PASSWORD=\"two words\" end", "DB_PASSWORD=[REDACTED] words\" end"},
    {"naïve_KEY=1", "naïve_KEY=1"},
    {"ÄPI_KEY=v", "ÄPI_KEY=v"},
    {"SENTRY_DSN=https://abc@o1.example.com/1", "SENTRY_DSN=[REDACTED]"},
    {"SSH_KEY=C:\\keys\\id_rsa", "SSH_KEY=[REDACTED]"},
    {"CERT_KEY=/etc/ssl/private/key.pem", "CERT_KEY=[REDACTED]"},
    // Credential addresses.
    {"see https://abc123@o1.ingest.example.com/42.", "see [REDACTED_DSN]."},
    {"(https://k@h.example.com/7)", "([REDACTED_DSN])"},
    {"http://abc@host.example.com/1", "http://abc@host.example.com/1"},
    {"HTTPS://abc@host.example.com/1", "HTTPS://abc@host.example.com/1"},
    {"https://example.com/a/b", "https://example.com/a/b"},
    // Windows paths.
    {"open C:\\Users\\alice\\proj\\.env failed", "open [REDACTED_PATH] failed"},
    {"d:\\work\\.env,e:\\x", "[REDACTED_PATH],[REDACTED_PATH]"},
    {"C:\\Program Files\\app", "[REDACTED_PATH] Files\\app"},
    {"C:/Users/alice", "C:/Users/alice"},
    {"xC:\\a 1C:\\b _C:\\c", "xC:\\a 1C:\\b _C:\\c"},
    // Linux paths.
    {"open /home/alice/proj/.env failed", "open [REDACTED_PATH] failed"},
    // A path runs to white space, a comma or a semicolon, closing marks included.
    {"(/tmp/a/b) '/srv/x/y'", "([REDACTED_PATH] '[REDACTED_PATH]"},
    {"/home/alice;/var/log,/opt/x/y", "[REDACTED_PATH];[REDACTED_PATH],[REDACTED_PATH]"},
    {"/etc and src/a/b and a//b", "/etc and src/a/b and a//b"},
    {"file:///home/alice/x", "file:///home/alice/x"},
    // Nothing to redact.
    {"", ""},
    {"plain words, nothing secret", "plain words, nothing secret"},
};

TEST(Redaction, RulesInOrder) {
  for (const RedactionCase& c : kCases) {
    EXPECT_EQ(redact_text(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Redaction, InvalidUtf8IsReplacedAndStillRedacted) {
  EXPECT_EQ(redact_text("\xff API_KEY=abc \xc3"), "\xEF\xBF\xBD API_KEY=[REDACTED] \xEF\xBF\xBD");
}

TEST(Redaction, LongTextGrowsPastTheFirstOutputGuess) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    input += "A_KEY=v /a/b ";
    expected += "A_KEY=[REDACTED] [REDACTED_PATH] ";
  }
  EXPECT_EQ(redact_text(input), expected);
}

// The first calls race to the lazily compiled rules; every thread must see
// them complete.
TEST(Redaction, ConcurrentCallersAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      for (int round = 0; round < 20; ++round) {
        for (const RedactionCase& c : kCases) {
          if (redact_text(c.input) != c.expected) ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace keyloft
