#include "modules/variables/service/env_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modules/workspace/crypto.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// Whatever stands at the path of a file only the workspace holds is looked
// at as itself, never through a link: only where nothing stands may it be
// created.
TEST(EnsureNothingStandsAt, PassesOnlyWhereNothingStandsAtThePath) {
  TempDir dir;
  write_file(dir / "outside" / ".env", "X=1\n");
  const std::string not_regular =
      "config/.env on disk is not a regular file; move it away to write this file";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    // Empty: passes.
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, ""},
      {"no folder above it", [](const fs::path& env) { fs::remove_all(env.parent_path()); }, ""},
      {"a file where its folder would be",
       [](const fs::path& env) {
         fs::remove_all(env.parent_path());
         write_file(env.parent_path(), "");
       },
       ""},
      {"a regular file", [](const fs::path& env) { write_file(env, "A=1\n"); },
       std::string(kEnvFileModifiedExternally)},
      {"a link to a file", [&](const fs::path& env) { fs::create_symlink(dir / "outside" / ".env", env); },
       not_regular},
      {"a dangling link", [&](const fs::path& env) { fs::create_symlink(dir / "gone", env); }, not_regular},
      {"a folder", [](const fs::path& env) { fs::create_directory(env); }, not_regular},
      {"a pipe", [](const fs::path& env) { ASSERT_EQ(::mkfifo(env.c_str(), 0600), 0); }, not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / c.name;
    fs::create_directories(root / "config");
    const fs::path env = root / "config" / ".env";
    c.place(env);
    const Status status = ensure_nothing_stands_at(env.string(), "config/.env");
    if (c.refusal.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().display();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), AppError::message(c.refusal));
    }
  }
  EXPECT_EQ(read_file(dir / "outside" / ".env"), "X=1\n");
}

// A file is written only where a scan reads it back: the first folder of
// its path that is a link or bears a skipped name is named; folders still
// to be made pass, unless their names are skipped ones.
TEST(EnsureScanReadsBack, NamesTheFirstFolderAScanDoesNotEnter) {
  TempDir dir;
  const std::filesystem::path root = dir.path() / "project";
  std::filesystem::create_directories(root / "apps" / "web");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(root / "apps", root / "linked");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", root / "apps" / "out");
  std::filesystem::create_directory_symlink(dir.path() / "project", dir.path() / "root-link");
  const std::string link = " is a link; a file written there is not read back by a scan";
  const std::string skipped = " is passed over by every scan; a file written there is not read back";
  struct Case {
    std::string relative_path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {".env", ""},
      {"apps/web/.env", ""},
      {"apps/new/deeper/.env", ""},
      {"linked/.env", "linked" + link},
      {"linked/web/.env", "linked" + link},
      {"apps/out/.env", "apps/out" + link},
      {"node_modules/.env", "node_modules" + skipped},
      {"apps/new/build/.env", "apps/new/build" + skipped},
      {"apps/.git/.env", "apps/.git" + skipped},
      // A name that is skipped only as a whole name.
      {"builds/.env", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative_path);
    for (const std::filesystem::path& at : {root, dir.path() / "root-link"}) {
      const Status status = ensure_scan_reads_back(at.string(), c.relative_path);
      if (c.refusal.empty()) {
        EXPECT_TRUE(status.ok()) << status.error().display();
      } else {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), AppError::message(c.refusal));
      }
    }
  }
}

// Read on its own (the source of a copy, the example of a tool), a file
// with no known hash is what the workspace holds, not what stands at its
// path.
TEST(EnsureFileUnchanged, AFileWithNoKnownHashIsNeverTakenFromDisk) {
  TempDir dir;
  EXPECT_EQ(ensure_file_unchanged(dir.path().string(), ".env", "").error(),
            AppError::io("No such file or directory (os error 2)"));
  write_file(dir / ".env", "A=1\n");
  EXPECT_EQ(ensure_file_unchanged(dir.path().string(), ".env", "").error(),
            AppError::message(std::string(kEnvFileModifiedExternally)));
  EXPECT_EQ(ensure_file_unchanged(dir.path().string(), ".env", hash_content("A=1\n")).value(), "A=1\n");
}

}  // namespace
}  // namespace keyloft
