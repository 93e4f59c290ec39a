// A recursive file-system watcher over inotify: it watches a folder and every
// folder below it, and calls an event handler on a reader thread of its own
// for every creation, change and removal it sees there. inotify watches one
// folder at a time, so the watcher keeps one watch per folder, adds watches
// for folders as they appear (or move in) and drops those of folders that
// move out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

enum class FolderEventKind {
  // An entry appeared: created, or moved in under this name.
  Create,
  // An entry's content or metadata changed.
  Modify,
  // An entry went away: deleted, or moved out from under this name.
  Remove,
  // Anything else. A queue overflow is reported as Other with the watched
  // root, since events were lost and what changed is unknown.
  Other,
};

struct FolderEvent {
  FolderEventKind kind = FolderEventKind::Other;
  // The paths concerned, each the watched root joined with the path below it.
  std::vector<std::filesystem::path> paths;

  bool operator==(const FolderEvent&) const = default;
};

// Called on the watcher's reader thread with each event in the order seen,
// or with an error that the watcher could not act on (a new folder that
// could not be watched, a failed read). It must not block for long: the
// kernel queues only so many events while the handler runs.
using FolderEventHandler = std::function<void(Result<FolderEvent>)>;

class FolderWatcher {
 public:
  // Watches the folder `root` and every folder below it, then starts the
  // reader thread. Links below the root are reported as entries but never
  // followed. A folder that appears later is watched at once and its content
  // is reported as created, so a file made right after its folder is not
  // missed. A root that is not a folder fails with `Io` "Not a directory
  // (os error 20)"; a root that cannot be watched, or running out of inotify
  // watches anywhere in the tree, fails with the system's text (never the
  // path). A folder below the root that vanishes or cannot be read during
  // the walk is passed over.
  static Result<std::unique_ptr<FolderWatcher>> start(const std::filesystem::path& root,
                                                      FolderEventHandler handler);

  // Stops the reader thread and waits for it, closes the inotify instance
  // and releases the handler (and whatever the handler holds).
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // How many folders are watched now.
  std::size_t watch_count() const;

  class Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keyloft
