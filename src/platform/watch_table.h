// The folder watcher's table of watches: each watch descriptor by where its
// folder is, the watch of the folder it is in and its name there, so that the
// table grows with the number of folders, not with their depth, and a path is
// put together only when an event needs one. It makes no system call: the
// caller adds and removes the kernel's watches and tells the table; every
// removal returns the descriptors it forgot, for the caller to remove in the
// kernel too. Not locked: the caller serialises its use.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shared/text_map.h"

namespace keyloft {

class WatchTable {
 public:
  // The parent of the root's watch.
  static constexpr int kNoParent = -1;

  // Records `wd` as the folder `name` of the watch `parent` (kNoParent for
  // the root). A watch recorded already (the kernel answers a folder watched
  // twice with its old watch) moves there with every watch below it, unless
  // it would come to lie below itself (a bind mount of a folder above it),
  // and then stays where it is.
  void add(int wd, int parent, std::string_view name);

  // The path of the folder of `wd` below the root ("" for the root itself,
  // else its names joined by "/"), or none when `wd` is not in the table or
  // does not lead up to the root.
  std::optional<std::string> path_of(int wd) const;

  bool contains(int wd) const { return watches_.count(wd) != 0; }
  std::size_t size() const { return watches_.size(); }

  // Forgets `top` and every watch below it; returns what it forgot.
  std::vector<int> remove_tree(int top);
  // Forgets every folder `name` of the watch `parent` (a name may stand
  // twice for a moment while the events of a move catch up) and every watch
  // below them; returns what it forgot.
  std::vector<int> remove_trees_named(int parent, std::string_view name);
  // Forgets each watch not in `kept`, one at a time, so that what stays
  // keeps no trace of what goes; returns what it forgot.
  std::vector<int> remove_all_but(const std::unordered_set<int>& kept);
  // Forgets every watch; returns what it forgot.
  std::vector<int> remove_all();

 private:
  struct Watched {
    int parent = kNoParent;
    std::string name;
    // The watches of the folders in it, by name.
    std::unordered_multimap<std::string, int, TextHash, std::equal_to<>> children;
  };

  // Takes `wd` out of its parent's children.
  void detach(int wd, const Watched& watched);
  // Whether `wd` is `parent` or one of its parents.
  bool is_at_or_above(int wd, int parent) const;

  std::unordered_map<int, Watched> watches_;
};

}  // namespace keyloft
