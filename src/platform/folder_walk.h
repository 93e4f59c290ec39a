// The one folder walk of the core, for the scanner and the folder watcher:
// depth first, in the order the system lists each folder, with the folders
// it is in kept on a stack of its own rather than on the call stack, so that
// no depth of tree can use up a thread's stack.
//
// Every folder is opened relative to its parent, one name at a time, so no
// path handed to the system grows with the depth. Only the folders near the
// top of the walk stay open while the ones below them are walked; a deeper
// folder is closed when the walk goes below it and reached again through
// ".." of the child it comes back from (checked to be the same folder), or,
// when that fails, by its names from the deepest folder that stayed open. So
// a walk holds a few dozen descriptors however deep the tree goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/unique_fd.h"

namespace keyloft {

class FolderWalk {
 public:
  struct Entry {
    // Valid until the walk moves on (next, enter or leave).
    std::string_view name;
    // What the listing says the entry is (Unknown where the file system
    // does not say).
    FileKind kind = FileKind::Unknown;
  };

  // Starts in the open folder `top` and reads its listing. `reader` must
  // outlive the walk.
  FolderWalk(FolderReader& reader, UniqueFd top);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // True once the top was left: the walk is over.
  bool done() const { return depth_ == 0; }

  // The current folder (the deepest one entered and not left) below the
  // top: "" for the top itself, else its names joined by "/".
  const std::string& relative_path() const { return relative_; }
  // The path below the top of the entry `name` of the current folder.
  std::string entry_path(std::string_view name) const;

  // The current folder's next entry, in listing order; false once every
  // entry was given.
  bool next(Entry& entry);
  // 0, or the errno with which reading the current folder's listing failed
  // part-way; the names read before the failure are given all the same.
  int read_error() const;

  // The current folder's descriptor, owned by the walk, into `fd`: 0, or the
  // errno of opening the folder again.
  int folder_fd(int& fd);
  // Opens the folder `name` inside the current folder into `child`; a link
  // there is refused (ELOOP or ENOTDIR), never followed. 0 or the errno.
  int open_folder(std::string_view name, UniqueFd& child);

  // Goes into `child`, the folder `name` of the current folder as
  // open_folder opened it, and reads its listing: it is the current folder
  // until it is left.
  void enter(std::string_view name, UniqueFd child);
  // Goes back to the parent of the current folder (or ends the walk, from
  // the top).
  void leave();

 private:
  struct Frame;

  Frame& current() { return *frames_[depth_ - 1]; }
  const Frame& current() const { return *frames_[depth_ - 1]; }
  // The name of the folder at `level` (1 for a child of the top) on the
  // current path.
  std::string_view component(std::size_t level) const;
  // Opens the current folder again into its frame: 0 or the errno.
  int reopen_current();

  FolderReader& reader_;
  // Frames by level, 0 for the top; those at depth_ and beyond are unused
  // and kept only so that their listings' memory is reused.
  std::vector<std::unique_ptr<Frame>> frames_;
  std::size_t depth_ = 0;
  std::string relative_;
  // Where each level's name starts in relative_ (level 1 at index 0).
  std::vector<std::size_t> starts_;
  // The folder just left, while its parent is closed and may need it to be
  // reached again through "..".
  UniqueFd came_from_;
};

}  // namespace keyloft
