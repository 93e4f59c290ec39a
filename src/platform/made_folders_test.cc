/*
 * Checks folder making and removal on real files inside a TempDir. The list that
 * make_missing_folders answers is handed to remove_made_folders, so its exact contents decide what
 * may be taken away again.
 */
#include "platform/made_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

TEST(MadeFolders, MakesOnlyWhatIsMissingAndTakesOnlyThatAway) {
  TempDir dir;
  fs::create_directories(dir / "there");
  const std::string deep = (dir / "there/a/b/c").string();
  // The trailing slash is stripped before the walk, so the last folder answered equals `deep`
  // without it.
  Result<std::vector<std::string>> made = make_missing_folders(deep + "/");
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(*made,
            (std::vector<std::string>{(dir / "there/a").string(), (dir / "there/a/b").string(), deep}));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(make_missing_folders(deep).value(), std::vector<std::string>{});

  // A folder that holds something by now stays, with what is above it.
  write_file(dir / "there/a/b/later.txt", "x");
  // Only c goes: b holds later.txt, so its rmdir fails, and a still holds b.
  remove_made_folders(*made);
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(dir / "there/a/b/later.txt"));
  fs::remove(dir / "there/a/b/later.txt");
  // With the same list, the failure for the missing c is ignored, then b and a go.
  remove_made_folders(*made);
  EXPECT_TRUE(fs::is_empty(dir / "there"));
}

TEST(MadeFolders, AFileOnTheWayIsNotADirectoryAndNothingIsMade) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The first path is met at once; the second climbs from b through a to the file.
  for (const fs::path& folder : {dir / "file", dir / "file/a/b"}) {
    Result<std::vector<std::string>> made = make_missing_folders(folder.string());
    ASSERT_FALSE(made.ok()) << folder;
    EXPECT_EQ(made.error().display(), "io error: Not a directory (os error 20)");
  }
  EXPECT_EQ(fs::directory_iterator(dir.path())->path(), dir / "file");
}

TEST(MadeFolders, RemoveFileTakesALinkNotWhatItLeadsTo) {
  TempDir dir;
  write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(remove_file((dir / "link").string()), 0);
  EXPECT_TRUE(fs::exists(dir / "target"));
  EXPECT_EQ(remove_file((dir / "link").string()), ENOENT);
}

}  // namespace
}  // namespace keyloft
