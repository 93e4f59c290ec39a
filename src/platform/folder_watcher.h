// A recursive file-system watcher over inotify: it watches a folder and every
// folder below it, and calls an event handler on a reader thread of its own
// for every creation, change and removal it sees there. inotify watches one
// folder at a time, so the watcher keeps one watch per folder, adds watches
// for folders as they appear (or move in) and drops those of folders that
// move out.
#pragma once

#include <atomic>
#include <chrono>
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
  // The kernel's event queue overflowed: events were lost, so anything below
  // the root may have changed. Reported with the watched root once every
  // folder is watched again.
  Overflow,
  // Anything else.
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
// Called once on the reader thread when every folder of the tree is watched,
// before the first event read after the walk is handed on: what is looked at
// from then on cannot change unseen. `stopping` turns true when the watcher
// is being released, which waits for the handler: a long look at the tree
// ends as soon as it does.
using FirstWalkDoneHandler = std::function<void(const std::atomic<bool>& stopping)>;

class FolderWatcher {
 public:
  // When the folders below the root are watched.
  enum class FirstWalk {
    // Before start() returns, which fails when the walk does.
    BeforeReturning,
    // By the reader thread, after start() returned with only the root
    // watched, so that a large tree costs the caller nothing. As the walk
    // reaches each folder, every entry in it that changed since start() was
    // called is reported as modified, and a folder from which entries may
    // have gone since then (its listing changed) as Other with its path, as
    // a lost event would be; so no change after start() goes unreported. A
    // failure of the walk that start() would have returned goes to the
    // handler, and the watcher then stops watching (stopped() turns true).
    OnReaderThread,
  };

  // Watches the folder `root` and every folder below it and starts the
  // reader thread. Links below the root are reported as entries but never
  // followed. A folder that appears later is watched at once and its content
  // is reported as created, so a file made right after its folder is not
  // missed. A root that is not a folder fails with `Io` "Not a directory
  // (os error 20)"; a root that cannot be watched, or running out of inotify
  // watches anywhere in the tree, fails with the system's text (never the
  // path). A folder below the root that vanishes or cannot be read during
  // the walk is passed over. `walked`, when given, is called once the first
  // walk succeeded (never after a failed one) and is released with the
  // handler.
  static Result<std::unique_ptr<FolderWatcher>> start(const std::filesystem::path& root,
                                                      FolderEventHandler handler,
                                                      FirstWalk first_walk = FirstWalk::BeforeReturning,
                                                      FirstWalkDoneHandler walked = {});

  // Stops the reader thread (a first walk in progress included) and waits
  // for it, closes the inotify instance and releases the handler (and
  // whatever the handler holds).
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // How many folders are watched now; while a first walk on the reader
  // thread runs, the number grows.
  std::size_t watch_count() const;
  // Waits at most `timeout` for the first walk to end: true once every
  // folder is watched, false when it is not (yet, or the walk failed).
  bool wait_for_first_walk(std::chrono::milliseconds timeout) const;
  // True once a first walk on the reader thread failed and the watcher
  // stopped watching.
  bool stopped() const;

  class Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace keyloft
