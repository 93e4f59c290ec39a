#include "monitoring/dsn.h"

#include <gtest/gtest.h>

namespace keyloft {
namespace {

TEST(Dsn, ParsesEndpointParts) {
  struct Case {
    const char* text;
    const char* envelope_url;
    const char* auth;
  };
  const Case cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/4501",
       "https://o1.ingest.example.com/api/4501/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=0123456789abcdef0123456789abcdef"},
      {"http://pub:sec@127.0.0.1:8123/base/path/42", "http://127.0.0.1:8123/base/path/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec"},
      {"HTTP://k@[::1]:9000/7?x=1#f", "http://[::1]:9000/api/7/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=k"},
  };
  for (const Case& c : cases) {
    Result<Dsn> dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn.ok()) << c.text;
    EXPECT_EQ(dsn->envelope_url(), c.envelope_url);
    EXPECT_EQ(dsn->auth_header("c/1"), c.auth);
  }
}

TEST(Dsn, RefusesWithoutRepeatingTheText) {
  const char* const refused[] = {
      "",
      "  https://k@host/1",  // untrimmed blanks stay and break it
      "https://k@host/1 ",
      "ftp://k@host/1",  // scheme
      "https//k@host/1",
      "https://host/1",  // no public key
      "https://@host/1",
      "https://:secret@host/1",
      "https://k@/1",    // no host
      "https://k@host",  // no project id
      "https://k@host/",
      "https://k@host:0/1",  // port
      "https://k@host:70000/1",
      "https://k@host:8x/1",
      "https://k@[::1/1",
      "https://k\xc3\xa9@host/1",  // non-ASCII
  };
  for (const char* text : refused) {
    Result<Dsn> dsn = parse_dsn(text);
    ASSERT_FALSE(dsn.ok()) << text;
    EXPECT_EQ(dsn.error().display().rfind("invalid crash-report DSN: ", 0), 0u);
    if (std::string_view(text).size() > 8) {
      EXPECT_EQ(dsn.error().display().find(text), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace keyloft
