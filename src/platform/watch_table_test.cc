#include "platform/watch_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace keyloft {
namespace {

constexpr int kNoParent = WatchTable::kNoParent;

std::set<int> as_set(const std::vector<int>& descriptors) {
  return {descriptors.begin(), descriptors.end()};
}

// The root (1) with "a/b/c" (2, 3, 4) and "x/b" (5, 6): the name "b" stands in
// two folders.
class WatchTableTest : public testing::Test {
 protected:
  void SetUp() override {
    table_.add(kRoot, kNoParent, "");
    table_.add(kA, kRoot, "a");
    table_.add(kAB, kA, "b");
    table_.add(kABC, kAB, "c");
    table_.add(kX, kRoot, "x");
    table_.add(kXB, kX, "b");
  }

  static constexpr int kRoot = 1, kA = 2, kAB = 3, kABC = 4, kX = 5, kXB = 6;
  WatchTable table_;
};

TEST_F(WatchTableTest, PathsAreTheNamesFromTheRootDown) {
  const struct {
    int wd;
    const char* path;
  } cases[] = {
      {kRoot, ""}, {kA, "a"}, {kAB, "a/b"}, {kABC, "a/b/c"}, {kX, "x"}, {kXB, "x/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_.path_of(c.wd), c.path) << c.wd;
  EXPECT_EQ(table_.size(), 6u);
}

TEST_F(WatchTableTest, UnknownDescriptorsHaveNoPathAndRemoveNothing) {
  EXPECT_FALSE(table_.contains(99));
  EXPECT_EQ(table_.path_of(99), std::nullopt);
  EXPECT_EQ(table_.path_of(kNoParent), std::nullopt);
  EXPECT_TRUE(table_.remove_tree(99).empty());
  EXPECT_TRUE(table_.remove_trees_named(99, "a").empty());
  EXPECT_TRUE(table_.remove_trees_named(kRoot, "nothing").empty());
  // A watch whose parent is not in the table does not lead up to the root.
  table_.add(7, 98, "stray");
  EXPECT_TRUE(table_.contains(7));
  EXPECT_EQ(table_.path_of(7), std::nullopt);
  EXPECT_EQ(table_.path_of(kABC), "a/b/c");
}

TEST_F(WatchTableTest, RemovingALeafLeavesTheRest) {
  EXPECT_EQ(table_.remove_tree(kXB), std::vector<int>{kXB});
  EXPECT_FALSE(table_.contains(kXB));
  EXPECT_EQ(table_.path_of(kXB), std::nullopt);
  EXPECT_EQ(table_.path_of(kX), "x");
  EXPECT_EQ(table_.path_of(kAB), "a/b");
  EXPECT_EQ(table_.size(), 5u);
  // Its old parent no longer lists it, even once the kernel gives its
  // descriptor to another folder.
  table_.add(kXB, kA, "reused");
  EXPECT_TRUE(table_.remove_trees_named(kX, "b").empty());
  EXPECT_EQ(table_.path_of(kXB), "a/reused");
}

TEST_F(WatchTableTest, RemovingASubtreeForgetsEverythingBelowIt) {
  EXPECT_EQ(as_set(table_.remove_tree(kA)), (std::set<int>{kA, kAB, kABC}));
  for (const int wd : {kA, kAB, kABC}) EXPECT_FALSE(table_.contains(wd)) << wd;
  EXPECT_EQ(table_.path_of(kXB), "x/b");
  EXPECT_EQ(table_.size(), 3u);
  EXPECT_TRUE(table_.remove_trees_named(kRoot, "a").empty());

  EXPECT_EQ(as_set(table_.remove_trees_named(kRoot, "x")), (std::set<int>{kX, kXB}));
  EXPECT_EQ(table_.size(), 1u);
  EXPECT_EQ(table_.path_of(kRoot), "");
}

TEST_F(WatchTableTest, RemovingByNameTakesEveryWatchUnderThatName) {
  // A folder moved in as "a" before the old "a" was reported moved away.
  table_.add(7, kRoot, "a");
  table_.add(8, 7, "d");
  EXPECT_EQ(as_set(table_.remove_trees_named(kRoot, "a")), (std::set<int>{kA, kAB, kABC, 7, 8}));
  EXPECT_EQ(as_set(table_.remove_all()), (std::set<int>{kRoot, kX, kXB}));
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(WatchTableTest, ADescriptorTheKernelReusesStartsAfresh) {
  table_.remove_tree(kA);
  table_.add(kA, kX, "new");
  table_.add(kABC, kRoot, "c");
  EXPECT_EQ(table_.path_of(kA), "x/new");
  EXPECT_EQ(table_.path_of(kABC), "c");
  // Nothing of its old place comes back: not its folders, not its old name.
  EXPECT_FALSE(table_.contains(kAB));
  EXPECT_TRUE(table_.remove_trees_named(kRoot, "a").empty());
  EXPECT_EQ(table_.path_of(kA), "x/new");
  EXPECT_EQ(as_set(table_.remove_tree(kX)), (std::set<int>{kX, kXB, kA}));
  EXPECT_EQ(table_.path_of(kABC), "c");
}

TEST_F(WatchTableTest, AWatchAddedAgainMovesWithWhatIsBelowIt) {
  // Found again where it is: nothing changes.
  table_.add(kAB, kA, "b");
  EXPECT_EQ(table_.size(), 6u);
  EXPECT_EQ(table_.path_of(kABC), "a/b/c");

  // Found elsewhere (a walk after lost events): it moves there, and its old
  // place no longer lists it, however often it was found there.
  table_.add(kAB, kX, "moved");
  EXPECT_EQ(table_.path_of(kAB), "x/moved");
  EXPECT_EQ(table_.path_of(kABC), "x/moved/c");
  EXPECT_TRUE(table_.remove_trees_named(kA, "b").empty());
  EXPECT_EQ(table_.size(), 6u);
  EXPECT_EQ(as_set(table_.remove_tree(kX)), (std::set<int>{kX, kXB, kAB, kABC}));
}

TEST_F(WatchTableTest, AWatchNeverMovesBelowItself) {
  // A bind mount of "a" found inside "a/b/c".
  table_.add(kA, kABC, "loop");
  table_.add(kA, kA, "self");
  EXPECT_EQ(table_.path_of(kA), "a");
  EXPECT_EQ(table_.path_of(kABC), "a/b/c");
  EXPECT_EQ(as_set(table_.remove_tree(kA)), (std::set<int>{kA, kAB, kABC}));
}

TEST_F(WatchTableTest, RemovingAllButTheKeptOnesTakesThemOneAtATime) {
  constexpr int kLeaf = 7;
  table_.add(kLeaf, kA, "leaf");
  const std::unordered_set<int> kept{kRoot, kA, kABC, kXB};
  EXPECT_EQ(as_set(table_.remove_all_but(kept)), (std::set<int>{kAB, kX, kLeaf}));
  EXPECT_EQ(table_.size(), 4u);
  EXPECT_EQ(table_.path_of(kA), "a");
  // What was below a watch that went stays, only no longer under it.
  EXPECT_TRUE(table_.contains(kABC));
  EXPECT_TRUE(table_.contains(kXB));
  // And what went is no longer listed where it was.
  table_.add(kLeaf, kRoot, "reused");
  EXPECT_TRUE(table_.remove_trees_named(kA, "leaf").empty());
  EXPECT_EQ(table_.path_of(kLeaf), "reused");
}

TEST(WatchTable, NamesAreKeptByteForByte) {
  const std::vector<std::string> names = {
      "with space", "new\nline", "tab\there", "\xff\xfe", "back\\slash", "..", "-dash", "\xc3\xbc", "a.b.",
  };
  WatchTable table;
  table.add(1, kNoParent, "");
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int wd = static_cast<int>(i) + 2;
    table.add(wd, wd - 1, names[i]);
    if (!expected.empty()) expected.push_back('/');
    expected += names[i];
    EXPECT_EQ(table.path_of(wd), expected) << i;
  }
  // The folder named by the bytes that are no text, with what is below it.
  std::set<int> below;
  for (int wd = 5; wd <= static_cast<int>(names.size()) + 1; ++wd) below.insert(wd);
  EXPECT_EQ(as_set(table.remove_trees_named(4, names[3])), below);
  EXPECT_EQ(table.path_of(4), "with space/new\nline/tab\there");
}

}  // namespace
}  // namespace keyloft
