/*
 * Pins down which env file paths are accepted, which error each refused one gets, and how folders
 * are compared with the project root. The typed and stored path checks are pure text tests, run on
 * literal strings. The folder check needs real directories and symbolic links, so its test builds
 * them in a temporary folder.
 */
#include "modules/variables/service/env_path_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// One input with its outcome; the meaning of the expected text depends on the accepted flag, and
// the text "io" stands for the error a NUL gives.
struct PathCase {
  std::string requested;
  // The normalised path, or the refusal text.
  std::string expected;
  bool accepted;
};

// Several inputs break more than one rule, so the table also fixes the order of the rules:
// "../.env" with a NUL after it gives the io error and not the one for leaving the project. Those
// NUL inputs are built with an explicit length, because a plain literal would end at the NUL.
TEST(ValidateTargetRelativePath, AcceptsAndRefusesByTheFirstRuleThatApplies) {
  const std::vector<PathCase> cases = {
      {"  config\\.env.staging \t", "config/.env.staging", true},
      {"./.env.local", "./.env.local", true},
      {".env", ".env", true},
      {".env.example", ".env.example", true},
      {".env.", ".env.", true},
      {"a//b/./.env", "a//b/./.env", true},
      {"config/.env/.", "config/.env/.", true},
      {"\u3000 \n", std::string(kTargetPathRequired), false},
      {"", std::string(kTargetPathRequired), false},
      {"C:/tmp/.env", std::string(kTargetPathMustBeRelative), false},
      {"c:\\tmp\\.env", std::string(kTargetPathMustBeRelative), false},
      {"//server/share/.env", std::string(kTargetPathMustBeRelative), false},
      {"\\\\server\\share\\.env", std::string(kTargetPathMustBeRelative), false},
      {"//./pipe/.env", std::string(kTargetPathMustBeRelative), false},
      {"/tmp/.env", std::string(kTargetPathMustStayInside), false},
      {"//server", std::string(kTargetPathMustStayInside), false},
      {"C:tmp/.env", std::string(kTargetPathMustStayInside), false},
      {"../.env", std::string(kTargetPathMustStayInside), false},
      {"config/../.env", std::string(kTargetPathMustStayInside), false},
      {"config/..", std::string(kTargetPathMustStayInside), false},
      {".", std::string(kInvalidEnvFileName), false},
      {"./", std::string(kInvalidEnvFileName), false},
      {"notes.txt", std::string(kTargetNameNotAllowed), false},
      {".envrc", std::string(kTargetNameNotAllowed), false},
      {".ENV", std::string(kTargetNameNotAllowed), false},
      {"env.local", std::string(kTargetNameNotAllowed), false},
      {"config/", std::string(kTargetNameNotAllowed), false},
      {std::string("../.env\0x", 9), "io", false},
      {std::string(".env.\0x", 7), "io", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.requested);
    Result<std::string> result = validate_target_relative_path(c.requested);
    // The assertion leaves the test on a mismatch, so the value or the error below is read only
    // from a result that has it.
    ASSERT_EQ(result.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*result, c.expected);
    } else {
      // Comparing whole error values checks the kind of error as well as its text.
      EXPECT_EQ(result.error(), c.expected == "io" ? AppError::io("Invalid argument (os error 22)")
                                                   : AppError::message(c.expected));
    }
  }
}

TEST(CheckStoredRelativePath, TakesTheStoredTextAsItIs) {
  // Stored paths go straight to the shared rules, so each result here shows what happens without
  // the trimming and separator conversion that typed paths get.
  EXPECT_TRUE(check_stored_relative_path("apps/web/.env.local").ok());
  // A backslash is part of a folder name here, not a separator.
  EXPECT_TRUE(check_stored_relative_path("odd..\\name/.env").ok());
  // The space stays, which makes the final name " .env", a name outside the allowed set. The typed
  // form would have been trimmed and accepted.
  EXPECT_EQ(check_stored_relative_path(" .env").error(),
            AppError::message(std::string(kTargetNameNotAllowed)));
  EXPECT_EQ(check_stored_relative_path("").error(), AppError::message(std::string(kTargetPathRequired)));
  // The system would stop reading the path at the NUL and open another file.
  EXPECT_EQ(check_stored_relative_path(std::string_view(".env.\0x", 7)).error(),
            AppError::message(std::string(kInvalidEnvFileName)));
  // A folder beside the project is refused by its ".." component alone; no folder has to exist for
  // this.
  EXPECT_EQ(check_stored_relative_path("../other/.env").error(),
            AppError::message(std::string(kTargetPathMustStayInside)));

  Result<std::string> joined = env_file_path_in_project("/work/project", "config/.env");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "/work/project/config/.env");
  // The join must not run on a refused path: an absolute one fails here instead of being glued to
  // the root.
  EXPECT_FALSE(env_file_path_in_project("/work/project", "/etc/.env").ok());
}

// Two links sit inside the project, one leading out and one leading back in, so a comparison of
// the unresolved paths would accept both. Only the resolved target tells them apart.
TEST(EnsureFolderInsideProject, FollowsLinksBeforeComparing) {
  TempDir dir;
  fs::create_directories(dir / "project" / "config");
  fs::create_directories(dir / "project-other");
  // The target "project-other" shares the prefix "project" with the root, so this link also covers
  // the slash that the check puts after the root before comparing.
  fs::create_directory_symlink(dir / "project-other", dir / "project" / "escape");
  fs::create_directory_symlink(dir / "project" / "config", dir / "project" / "inner");
  const std::string root = (dir / "project").string();

  EXPECT_TRUE(ensure_folder_inside_project(root, root).ok());
  EXPECT_TRUE(ensure_folder_inside_project(root, (dir / "project" / "config").string()).ok());
  EXPECT_TRUE(ensure_folder_inside_project(root, (dir / "project" / "inner").string()).ok());
  // A sibling whose name only starts like the root is outside.
  EXPECT_EQ(ensure_folder_inside_project(root, (dir / "project" / "escape").string()).error(),
            AppError::message(std::string(kTargetPathMustStayInside)));
  // A folder that does not exist cannot be resolved, so the caller gets the system's error and not
  // a verdict about inside or outside.
  EXPECT_EQ(ensure_folder_inside_project(root, (dir / "project" / "gone").string()).error().display(),
            "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace keyloft
