#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/folder_walk.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/watch_table.h"

namespace keyloft {

namespace {

namespace fs = std::filesystem;

// What every folder watch reports. IN_EXCL_UNLINK keeps a deleted file that
// is still open from reporting on; the self events tell that a folder went.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// Big enough for many events per read; each is at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr std::size_t kReadBufferSize = 64 * 1024;

// Failures that mean the folder is not there (any more) or cannot be read;
// the walk passes over such a folder. Others (no watches left, no memory)
// stop it.
bool is_folder_gone_or_closed(int errnum) {
  return errnum == ENOENT || errnum == ENOTDIR || errnum == EACCES || errnum == EPERM || errnum == ELOOP;
}

// The path through which the system reaches the folder open as `fd`, however
// long its own path is.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string join_relative(const std::string& relative, std::string_view name) {
  if (relative.empty()) return std::string(name);
  std::string joined;
  joined.reserve(relative.size() + 1 + name.size());
  joined.append(relative).push_back('/');
  joined.append(name);
  return joined;
}

// The root without trailing separators ("/" stays "/"), so that joined paths
// have one separator.
fs::path without_trailing_separators(const fs::path& root) {
  std::string text = root.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

// How far the first walk is, for the threads that wait for it to end.
class FirstWalkProgress {
 public:
  enum class State { Walking, Done, Failed };

  void finish(State state) {
    {
      std::lock_guard lock(mutex_);
      state_ = state;
    }
    changed_.notify_all();
  }

  // Waits at most `timeout` for the walk to end: true once it is done.
  bool wait_until_done(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return state_ != State::Walking; });
    return state_ == State::Done;
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Failed;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::Walking;
};

}  // namespace

class FolderWatcher::Impl {
 public:
  Impl(UniqueFd inotify_fd, UniqueFd stop_fd, fs::path root, FolderEventHandler handler)
      : inotify_fd_(std::move(inotify_fd)),
        stop_fd_(std::move(stop_fd)),
        root_(std::move(root)),
        handler_(std::move(handler)) {
    // Taken before anything is watched: every change after it has a status
    // time at or after it, in the coarse clock that file times are read from.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started_at_);
  }

  ~Impl() {
    if (reader_.joinable()) {
      stopping_.store(true);
      const std::uint64_t one = 1;
      // The eventfd counter cannot overflow from one write, so this succeeds.
      [[maybe_unused]] const ssize_t written = ::write(stop_fd_.get(), &one, sizeof one);
      reader_.join();
    }
  }

  // Watches the root itself, before the reader thread runs.
  Status watch_root() {
    struct stat info;
    if (::stat(root_.c_str(), &info) != 0) return io_error_from_errno(errno);
    if (!S_ISDIR(info.st_mode)) return io_error_from_errno(ENOTDIR);
    if (const int error = open_and_watch_root(first_walk_top_, root_wd_); error != 0) {
      return io_error_from_errno(error);
    }
    record_watch(root_wd_, WatchTable::kNoParent, std::string());
    return {};
  }

  // Watches every folder below the root, before the reader thread runs.
  Status watch_below_root() {
    KL_TRY(first_walk(Reporting::Nothing));
    walk_progress_.finish(FirstWalkProgress::State::Done);
    return {};
  }

  Status start_reader(FirstWalk first_walk, FirstWalkDoneHandler walked) {
    try {
      reader_ = std::thread([this, first_walk, walked = std::move(walked)] {
        if (first_walk == FirstWalk::OnReaderThread && !walk_on_reader_thread()) return;
        if (walked) walked(stopping_);
        read_events();
      });
    } catch (const std::system_error& error) {
      return io_error_from_errno(error.code().value());
    }
    return {};
  }

  std::size_t watch_count() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }

  bool wait_for_first_walk(std::chrono::milliseconds timeout) const {
    return walk_progress_.wait_until_done(timeout);
  }

  bool stopped() const { return walk_progress_.failed(); }

 private:
  // What a walk reports of the entries it finds.
  enum class Reporting {
    // Nothing: the first walk before start() returns, a walk after an overflow.
    Nothing,
    // Every entry as created: the walk of a folder that appeared.
    Everything,
    // What changed since start(): the first walk on the reader thread.
    ChangedSinceStart,
  };

  Status first_walk(Reporting reporting) {
    std::unordered_set<int> visited;
    return add_tree(std::move(first_walk_top_), WalkTop::root(root_wd_), reporting, visited);
  }

  // The first walk as the reader thread's first work: false when the thread
  // is to end (the watcher is being released, or the walk failed, and then
  // every watch is given up).
  bool walk_on_reader_thread() {
    Status walked = first_walk(Reporting::ChangedSinceStart);
    if (stopping_.load()) return false;
    if (walked.ok()) {
      walk_progress_.finish(FirstWalkProgress::State::Done);
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      remove_watches(watches_.remove_all());
    }
    walk_progress_.finish(FirstWalkProgress::State::Failed);
    handler_(std::move(walked).error());
    return false;
  }

  // Whether `time` lies before start() was called.
  bool before_start(const struct timespec& time) const {
    return time.tv_sec < started_at_.tv_sec ||
           (time.tv_sec == started_at_.tv_sec && time.tv_nsec < started_at_.tv_nsec);
  }

  // The top of a walk: its watch, where that is, and its path below the root.
  struct WalkTop {
    int wd;
    int parent;
    std::string name;
    std::string relative;

    static WalkTop root(int wd) { return {wd, WatchTable::kNoParent, std::string(), std::string()}; }
  };

  fs::path full_path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ / relative;
  }

  void report(FolderEventKind kind, fs::path path) {
    FolderEvent event;
    event.kind = kind;
    event.paths.push_back(std::move(path));
    handler_(std::move(event));
  }

  // Records `wd` as the folder `name` of the watch `parent`; see
  // WatchTable::add for a folder watched already.
  void record_watch(int wd, int parent, const std::string& name) {
    std::lock_guard lock(mutex_);
    watches_.add(wd, parent, name);
  }

  // Gives up in the kernel the watches that the table forgot.
  void remove_watches(const std::vector<int>& forgotten) {
    for (const int wd : forgotten) ::inotify_rm_watch(inotify_fd_.get(), wd);
  }

  // The path below the root of the folder of `wd`, or none when the watch
  // is no longer ours.
  std::optional<std::string> folder_of(int wd) {
    std::lock_guard lock(mutex_);
    return watches_.path_of(wd);
  }

  int watch_descriptor(int fd) {
    return ::inotify_add_watch(inotify_fd_.get(), descriptor_path(fd).c_str(), kFolderEvents);
  }

  // Opens the root as given (links followed; the walk below it follows none)
  // and watches it: 0 or the errno.
  int open_and_watch_root(UniqueFd& root_fd, int& wd) {
    if (const int error = folders_.open_folder(root_.native(), root_fd); error != 0) return error;
    wd = watch_descriptor(root_fd.get());
    if (wd < 0) return errno;
    root_wd_ = wd;
    return 0;
  }

  // Opens the folder at `relative` below the root, one name at a time, each
  // relative to its parent: 0 or the errno.
  int open_below_root(const std::string& relative, UniqueFd& folder) {
    UniqueFd current;
    if (const int error = folders_.open_folder(root_.native(), current); error != 0) return error;
    std::size_t start = 0;
    while (start <= relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      UniqueFd next;
      if (const int error = folders_.open_folder_at(current.get(), relative.substr(start, end - start), next);
          error != 0) {
        return error;
      }
      current = std::move(next);
      start = end + 1;
    }
    folder = std::move(current);
    return 0;
  }

  // Watches the open folder `top`, already watched as `top.wd`, and every
  // folder below it, depth first. Each folder is watched before it is
  // listed, so an entry made after the listing is reported by the watch;
  // what the listing finds is reported as `reporting` says. `visited` holds
  // the watches of this walk: a folder reached twice (a bind mount below
  // itself) is not walked again. Ends early, with nothing to report, when
  // the watcher is being released.
  Status add_tree(UniqueFd top, const WalkTop& at, Reporting reporting, std::unordered_set<int>& visited) {
    record_watch(at.wd, at.parent, at.name);
    visited.insert(at.wd);
    FolderWalk walk(folders_, std::move(top));
    // The watch of each folder the walk is in.
    std::vector<int> watches{at.wd};
    FolderWalk::Entry entry;
    while (!walk.done()) {
      if (stopping_.load(std::memory_order_relaxed)) return {};
      if (!walk.next(entry)) {
        // A failure part-way leaves the names read before it, which are walked.
        walk.leave();
        watches.pop_back();
        continue;
      }
      const std::string name(entry.name);
      FileKind kind = entry.kind;
      if (kind == FileKind::Unknown || reporting == Reporting::ChangedSinceStart) {
        // A folder that cannot be opened again is gone: its entries count
        // as no folders, and as unchanged.
        FileStatus status;
        int fd = -1;
        if (walk.folder_fd(fd) == 0) status = folders_.status_at(fd, name);
        if (kind == FileKind::Unknown) kind = status.kind;
        if (reporting == Reporting::ChangedSinceStart && status.found() && !before_start(status.changed_at)) {
          report(FolderEventKind::Modify, full_path(join_relative(at.relative, walk.entry_path(name))));
        }
      }
      if (reporting == Reporting::Everything) {
        report(FolderEventKind::Create, full_path(join_relative(at.relative, walk.entry_path(name))));
      }
      if (kind != FileKind::Folder) continue;
      UniqueFd child;
      if (const int error = walk.open_folder(name, child); error != 0) {
        if (is_folder_gone_or_closed(error)) continue;
        return io_error_from_errno(error);
      }
      // Watched through the descriptor: it is this folder, not a link, and
      // its own path may be longer than the system takes.
      const int wd = watch_descriptor(child.get());
      if (wd < 0) {
        const int error = errno;
        if (is_folder_gone_or_closed(error)) continue;
        return io_error_from_errno(error);
      }
      if (!visited.insert(wd).second) continue;
      record_watch(wd, watches.back(), name);
      if (reporting == Reporting::ChangedSinceStart) {
        // Read once the watch is there, which reports whatever goes later:
        // a listing changed since the start may have lost names that no
        // walk can tell any more.
        const FileStatus own = file_status_of(child.get());
        if (own.found() && !before_start(own.modified_at)) {
          report(FolderEventKind::Other, full_path(join_relative(at.relative, walk.entry_path(name))));
        }
      }
      walk.enter(name, std::move(child));
      watches.push_back(wd);
    }
    return {};
  }

  // Watches a folder that appeared as `name` in the folder of `parent` (at
  // `relative` below the root) with everything in it.
  void watch_new_folder(int parent, const std::string& name, const std::string& relative) {
    UniqueFd fd;
    int error = open_below_root(relative, fd);
    const int wd = error == 0 ? watch_descriptor(fd.get()) : -1;
    if (error == 0 && wd < 0) error = errno;
    if (wd < 0) {
      if (!is_folder_gone_or_closed(error)) handler_(io_error_from_errno(error));
      return;
    }
    std::unordered_set<int> visited;
    Status added = add_tree(std::move(fd), {wd, parent, name, relative}, Reporting::Everything, visited);
    if (!added.ok()) handler_(std::move(added).error());
  }

  // Forgets the watches of the folder `name` of the watch `parent`, which
  // moved away, and of every folder below it.
  void drop_moved_folder(int parent, const std::string& name) {
    std::lock_guard lock(mutex_);
    remove_watches(watches_.remove_trees_named(parent, name));
  }

  // After a queue overflow the table may be stale in any way: walks the tree
  // again (a folder still watched answers its old watch, now with its current
  // place) and drops every watch the walk did not reach.
  void resync() {
    std::unordered_set<int> visited;
    UniqueFd root_fd;
    int wd = -1;
    if (open_and_watch_root(root_fd, wd) == 0) {
      Status walked = add_tree(std::move(root_fd), WalkTop::root(wd), Reporting::Nothing, visited);
      if (!walked.ok()) handler_(std::move(walked).error());
    }
    {
      std::lock_guard lock(mutex_);
      remove_watches(watches_.remove_all_but(visited));
    }
    report(FolderEventKind::Overflow, root_);
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      resync();
      return;
    }
    if (event.mask & IN_IGNORED) {
      // A folder can go only once it is empty, so what is left below it is
      // a stale part of the table (a file system unmounted under it).
      std::lock_guard lock(mutex_);
      remove_watches(watches_.remove_tree(event.wd));
      return;
    }
    // Only the reader thread changes the table, so the path stays right
    // while this event is handled.
    const std::optional<std::string> folder = folder_of(event.wd);
    if (!folder) return;
    if (event.len == 0) {
      // An event of a watched folder itself. Its parent's watch reports the
      // same change by name, except for the root, which has no parent here.
      if (event.wd != root_wd_) return;
      if (event.mask & IN_DELETE_SELF) report(FolderEventKind::Remove, full_path(*folder));
      if (event.mask & (IN_MODIFY | IN_ATTRIB)) report(FolderEventKind::Modify, full_path(*folder));
      return;
    }
    const std::string name(event.name);
    const std::string relative = join_relative(*folder, name);
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      report(FolderEventKind::Create, full_path(relative));
      if (is_folder) watch_new_folder(event.wd, name, relative);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      report(FolderEventKind::Remove, full_path(relative));
      // A folder moved away keeps its watches in the kernel, now under a
      // path outside the tree (or a new name that IN_MOVED_TO watches anew).
      if (is_folder && (event.mask & IN_MOVED_FROM)) drop_moved_folder(event.wd, name);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      report(FolderEventKind::Modify, full_path(relative));
    }
  }

  void read_events() {
    alignas(inotify_event) char buffer[kReadBufferSize];
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(io_error_from_errno(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const ssize_t length = ::read(inotify_fd_.get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        handler_(io_error_from_errno(errno));
        return;
      }
      // Each record is the fixed part and its NUL-padded name; the kernel
      // pads names so that every record stays aligned in the buffer.
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  const UniqueFd inotify_fd_;
  const UniqueFd stop_fd_;
  const fs::path root_;
  FolderEventHandler handler_;
  struct timespec started_at_ {};
  int root_wd_ = -1;
  // The root, open for the first walk until it starts.
  UniqueFd first_walk_top_;
  // Set while the watcher is released, which ends any walk at its next folder.
  std::atomic<bool> stopping_{false};
  FirstWalkProgress walk_progress_;
  // Used by the initial walk and then by the reader thread only.
  FolderReader folders_;
  // Guards watches_, which only the initial walk and then the reader thread
  // change: the lock is for watch_count().
  mutable std::mutex mutex_;
  WatchTable watches_;
  std::thread reader_;
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderWatcher::~FolderWatcher() = default;

std::size_t FolderWatcher::watch_count() const {
  return impl_->watch_count();
}

bool FolderWatcher::wait_for_first_walk(std::chrono::milliseconds timeout) const {
  return impl_->wait_for_first_walk(timeout);
}

bool FolderWatcher::stopped() const {
  return impl_->stopped();
}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::filesystem::path& root,
                                                            FolderEventHandler handler, FirstWalk first_walk,
                                                            FirstWalkDoneHandler walked) {
  UniqueFd inotify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_fd.valid()) return io_error_from_errno(errno);
  UniqueFd stop_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd.valid()) return io_error_from_errno(errno);
  auto impl = std::make_unique<Impl>(std::move(inotify_fd), std::move(stop_fd),
                                     without_trailing_separators(root), std::move(handler));
  KL_TRY(impl->watch_root());
  if (first_walk == FirstWalk::BeforeReturning) KL_TRY(impl->watch_below_root());
  KL_TRY(impl->start_reader(first_walk, std::move(walked)));
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

}  // namespace keyloft
