/*
 * Runs app_data_dir_for over a table of XDG_DATA_HOME and HOME values. Both are passed as
 * arguments, so the process environment plays no part in the result.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

namespace keyloft {
namespace {

TEST(AppDataDir, ResolvesFromXdgDataHomeOrHome) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    const char* expected;  // null: resolution fails
  };
  const Case cases[] = {
      {"/data", "/home/ann", "/data/com.korli.keyloft-app"},
      {nullptr, "/home/ann", "/home/ann/.local/share/com.korli.keyloft-app"},
      {"", "/home/ann", "/home/ann/.local/share/com.korli.keyloft-app"},
      // A relative XDG_DATA_HOME is ignored rather than taken from the working folder.
      {"data", "/home/ann", "/home/ann/.local/share/com.korli.keyloft-app"},
      {"/data", nullptr, "/data/com.korli.keyloft-app"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
      {"data", "home/ann", nullptr},
  };
  for (const Case& c : cases) {
    // std::string cannot be built from a null pointer, so an unset variable is shown as "(unset)"
    // and stays distinct from an empty one.
    SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " / " +
                 (c.home ? c.home : "(unset)"));
    auto dir = app_data_dir_for(c.xdg_data_home, c.home);
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << dir.error().display();
      EXPECT_EQ(dir->string(), c.expected);
    } else {
      ASSERT_FALSE(dir.ok());
      // The three failing rows leave no absolute HOME to fall back on: it is unset, empty or
      // relative.
      EXPECT_EQ(dir.error(), AppError::message("HOME is not set to an absolute path"));
    }
  }
}

}  // namespace
}  // namespace keyloft
