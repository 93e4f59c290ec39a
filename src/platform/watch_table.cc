/*
 * Keeps a tree of watches in one hash map, linked both ways: an entry holds its parent's
 * descriptor and its own name, and lists its children by name. Paths are built by climbing the
 * parent links, while subtree removal descends through the child lists. Adding, moving and
 * removing therefore have to keep both directions in step, which is what detach is for.
 */
#include "platform/watch_table.h"

#include <string>
#include <utility>

namespace keyloft {

void WatchTable::add(int wd, int parent, std::string_view name) {
  auto [it, inserted] = watches_.try_emplace(wd);
  Watched& watched = it->second;
  if (!inserted) {
    // Returning here keeps the parent from listing the same child twice.
    if (watched.parent == parent && watched.name == name) return;
    if (is_at_or_above(wd, parent)) return;
    // Must run before the two assignments below, since detach finds the old listing by the old
    // parent and name.
    detach(wd, watched);
  }
  watched.parent = parent;
  watched.name = name;
  if (const auto above = watches_.find(parent); above != watches_.end()) {
    above->second.children.emplace(name, wd);
  }
}

std::optional<std::string> WatchTable::path_of(int wd) const {
  std::vector<const std::string*> names;
  // Bounded, so that a table that went wrong cannot hold the reader in a loop.
  for (std::size_t steps = 0; steps <= watches_.size(); ++steps) {
    const auto found = watches_.find(wd);
    if (found == watches_.end()) return std::nullopt;
    if (found->second.parent == kNoParent) {
      std::string relative;
      // Names were gathered from the folder upwards, so "c", "b", "a" is read backwards to give
      // "a/b/c". The root's own name is never gathered.
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!relative.empty()) relative.push_back('/');
        relative.append(**name);
      }
      return relative;
    }
    names.push_back(&found->second.name);
    wd = found->second.parent;
  }
  return std::nullopt;
}

std::vector<int> WatchTable::remove_tree(int top) {
  std::vector<int> removed;
  const auto found = watches_.find(top);
  if (found == watches_.end()) return removed;
  // Only the top needs detaching; the lists naming the watches below it are erased along with
  // their owners.
  detach(top, found->second);
  std::vector<int> pending{top};
  while (!pending.empty()) {
    const int wd = pending.back();
    pending.pop_back();
    const auto it = watches_.find(wd);
    if (it == watches_.end()) continue;
    for (const auto& [name, child] : it->second.children) pending.push_back(child);
    watches_.erase(it);
    removed.push_back(wd);
  }
  return removed;
}

std::vector<int> WatchTable::remove_trees_named(int parent, std::string_view name) {
  std::vector<int> removed;
  const auto found = watches_.find(parent);
  if (found == watches_.end()) return removed;
  // Copied first, because remove_tree erases from the very list being walked and would invalidate
  // its iterator.
  std::vector<int> tops;
  auto [begin, end] = found->second.children.equal_range(name);
  for (auto it = begin; it != end; ++it) tops.push_back(it->second);
  for (const int top : tops) {
    for (const int wd : remove_tree(top)) removed.push_back(wd);
  }
  return removed;
}

std::vector<int> WatchTable::remove_all_but(const std::unordered_set<int>& kept) {
  std::vector<int> removed;
  for (const auto& [wd, watched] : watches_) {
    if (kept.count(wd) == 0) removed.push_back(wd);
  }
  // A second pass, as erasing inside the loop above would break its iteration.
  for (const int wd : removed) {
    const auto it = watches_.find(wd);
    detach(wd, it->second);
    watches_.erase(it);
  }
  return removed;
}

std::vector<int> WatchTable::remove_all() {
  std::vector<int> removed;
  removed.reserve(watches_.size());
  for (const auto& [wd, watched] : watches_) removed.push_back(wd);
  watches_.clear();
  return removed;
}

void WatchTable::detach(int wd, const Watched& watched) {
  const auto parent = watches_.find(watched.parent);
  if (parent == watches_.end()) return;
  auto [begin, end] = parent->second.children.equal_range(watched.name);
  for (auto it = begin; it != end; ++it) {
    // Siblings can share a name, so the descriptor decides which listing goes.
    if (it->second == wd) {
      parent->second.children.erase(it);
      return;
    }
  }
}

bool WatchTable::is_at_or_above(int wd, int parent) const {
  for (std::size_t steps = 0; parent != kNoParent && steps <= watches_.size(); ++steps) {
    if (parent == wd) return true;
    const auto found = watches_.find(parent);
    if (found == watches_.end()) return false;
    parent = found->second.parent;
  }
  return false;
}

}  // namespace keyloft
