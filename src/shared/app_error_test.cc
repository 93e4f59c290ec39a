/*
 * Pins the exact display and diagnostic text of each error kind, then follows an error out through
 * nested functions that return Result. The texts are compared whole, so a change of wording in the
 * formatter has to be made here too.
 */
#include "shared/app_error.h"

#include <gtest/gtest.h>

namespace keyloft {
namespace {

TEST(AppError, DisplayTexts) {
  struct Case {
    AppError error;
    const char* display;
    const char* diagnostic;
  };
  // Beyond one row or more per kind, the last two rows cover an empty message, which keeps its
  // parentheses, and a quoted one, which only the diagnostic form escapes.
  const Case cases[] = {
      {AppError::locked(), "workspace is locked", "Locked"},
      {AppError::invalid_passphrase(), "invalid passphrase", "InvalidPassphrase"},
      {AppError::unsupported_bundle(), "unsupported bundle format", "UnsupportedBundle"},
      {AppError::not_found("env file"), "not found: env file", "NotFound(\"env file\")"},
      {AppError::database("Query returned no rows"), "database error: Query returned no rows",
       "Database(\"Query returned no rows\")"},
      {AppError::io("No such file or directory (os error 2)"),
       "io error: No such file or directory (os error 2)", "Io(\"No such file or directory (os error 2)\")"},
      {AppError::json("EOF while parsing"), "json error: EOF while parsing", "Json(\"EOF while parsing\")"},
      {AppError::crypto(), "crypto error", "Crypto"},
      {AppError::message("value mode must be empty or placeholder"),
       "value mode must be empty or placeholder", "Message(\"value mode must be empty or placeholder\")"},
      {AppError::message(""), "", "Message(\"\")"},
      {AppError::message("say \"hi\""), "say \"hi\"", "Message(\"say \\\"hi\\\"\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_error_text(c.error), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
  // Starting from a sink with text in it shows that the function appends and does not overwrite.
  std::string sink = "reply: ";
  display_app_error(AppError::not_found("project"), sink);
  EXPECT_EQ(sink, "reply: not found: project");
}

Result<int> half(int n) {
  if (n % 2 != 0) return AppError::message("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // An error from this first halving returns here, before h exists; one from the second is
  // returned as it comes.
  KL_ASSIGN_OR_RETURN(int h, half(n));
  return half(h);
}

TEST(Result, PropagatesTheFirstError) {
  // 8 halves to 4 and then 2; 6 halves to 3, which the second call refuses as odd.
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).ok());
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

}  // namespace
}  // namespace keyloft
