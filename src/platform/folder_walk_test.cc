#include "platform/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process_resources.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

// Lists every folder by name, so that a walk meets each folder "d" before
// the file "f" beside it and must find its way back to the folder it left.
class SortedFolderReader : public FolderReader {
 public:
  int read(int fd, FolderListing& listing) override {
    const int error = FolderReader::read(fd, listing);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [&](const FolderListing::Entry& a, const FolderListing::Entry& b) {
                return listing.name(a) < listing.name(b);
              });
    return error;
  }
};

constexpr int kLevels = 150;

// Levels 0 to kLevels, each holding the file "f" (its level as text) and,
// but the last, the folder "d" of the next level.
void make_tree(const TempDir& dir) {
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level <= kLevels && fd >= 0; ++level) {
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string text = std::to_string(level);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
    int child = -1;
    if (level < kLevels) {
      ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
      child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ::close(fd);
    fd = child;
  }
}

// The text of the file "f" in the open folder `fd`.
std::string read_f(int fd) {
  const int file = ::openat(fd, "f", O_RDONLY | O_CLOEXEC);
  if (file < 0) return "unreadable";
  char buffer[16];
  const ssize_t got = ::read(file, buffer, sizeof buffer);
  ::close(file);
  return got < 0 ? "unreadable" : std::string(buffer, static_cast<std::size_t>(got));
}

// Walks the tree, and answers each file "f" met with what it holds, as read
// through the folder's descriptor at that moment. `at_bottom` runs once the
// deepest folder is entered.
std::vector<std::string> walk_tree(const TempDir& dir, const std::function<void(FolderWalk&)>& at_bottom) {
  SortedFolderReader reader;
  UniqueFd top(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FolderWalk walk(reader, std::move(top));
  std::vector<std::string> seen;
  FolderWalk::Entry entry;
  int depth = 0;
  while (!walk.done()) {
    if (!walk.next(entry)) {
      walk.leave();
      --depth;
      continue;
    }
    const std::string name(entry.name);
    if (name == "d") {
      UniqueFd child;
      EXPECT_EQ(walk.open_folder(name, child), 0) << walk.entry_path(name);
      if (!child.valid()) return seen;
      walk.enter(name, std::move(child));
      if (++depth == kLevels) at_bottom(walk);
      continue;
    }
    int fd = -1;
    EXPECT_EQ(walk.folder_fd(fd), 0) << walk.entry_path(name);
    seen.push_back(fd < 0 ? "no folder" : read_f(fd));
  }
  return seen;
}

// Deepest first, as the walk comes back up.
std::vector<std::string> levels_from_the_bottom(int first) {
  std::vector<std::string> levels;
  for (int level = first; level >= 0; --level) levels.push_back(std::to_string(level));
  return levels;
}

TEST(FolderWalk, ComesBackToEachFolderItLeftWithAFewDescriptors) {
  TempDir dir;
  make_tree(dir);
  const DescriptorLimit few_descriptors(100);
  EXPECT_EQ(walk_tree(dir, [](FolderWalk&) {}), levels_from_the_bottom(kLevels));
}

// The deepest folder moves away while the walk is in it, so ".." of it
// leads elsewhere: the walk comes back to its parent by the names of the
// folders on the way instead.
TEST(FolderWalk, ComesBackByNamesWhenTheFolderLeftMovedAway) {
  TempDir dir;
  make_tree(dir);
  std::string bottom;
  for (int level = 0; level < kLevels; ++level) bottom.append(level == 0 ? "d" : "/d");
  const std::vector<std::string> seen = walk_tree(
      dir, [&](FolderWalk&) { ASSERT_EQ(::rename((dir / bottom).c_str(), (dir / "moved").c_str()), 0); });
  EXPECT_EQ(seen, levels_from_the_bottom(kLevels));
}

}  // namespace
}  // namespace keyloft
