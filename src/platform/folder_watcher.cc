#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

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

// Folders less deep than this below the top of a walk, and those at each
// multiple of it, stay open while folders below them wait to be watched; a
// folder between two of those is reached again from the nearest one, so a
// walk holds about depth / 64 + 64 descriptors however deep the tree goes.
constexpr std::size_t kMaxOpenFolders = 64;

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

// The relative path `path` is `top` or lies below it (compared by whole
// components).
bool is_at_or_below(const std::string& path, const std::string& top) {
  if (!path.starts_with(top)) return false;
  return path.size() == top.size() || path[top.size()] == '/';
}

// The root without trailing separators ("/" stays "/"), so that joined paths
// have one separator.
fs::path without_trailing_separators(const fs::path& root) {
  std::string text = root.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

}  // namespace

class FolderWatcher::Impl {
 public:
  Impl(UniqueFd inotify_fd, UniqueFd stop_fd, fs::path root, FolderEventHandler handler)
      : inotify_fd_(std::move(inotify_fd)),
        stop_fd_(std::move(stop_fd)),
        root_(std::move(root)),
        handler_(std::move(handler)) {}

  ~Impl() {
    if (reader_.joinable()) {
      const std::uint64_t one = 1;
      // The eventfd counter cannot overflow from one write, so this succeeds.
      [[maybe_unused]] const ssize_t written = ::write(stop_fd_.get(), &one, sizeof one);
      reader_.join();
    }
  }

  // The initial walk, before the reader thread runs.
  Status watch_root() {
    struct stat info;
    if (::stat(root_.c_str(), &info) != 0) return io_error_from_errno(errno);
    if (!S_ISDIR(info.st_mode)) return io_error_from_errno(ENOTDIR);
    std::unordered_set<int> visited;
    UniqueFd root_fd;
    int root_wd = -1;
    if (const int error = open_and_watch_root(root_fd, root_wd); error != 0) return io_error_from_errno(error);
    return add_tree(std::move(root_fd), std::string(), root_wd, /*report_contents=*/false, visited);
  }

  Status start_reader() {
    try {
      reader_ = std::thread([this] { read_events(); });
    } catch (const std::system_error& error) {
      return io_error_from_errno(error.code().value());
    }
    return {};
  }

  std::size_t watch_count() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }

 private:
  // A folder of a walk still to be watched and listed: `name` inside the
  // folder reached from `from`, an ancestor that stays open, through the
  // names `route`.
  struct Pending {
    std::shared_ptr<const UniqueFd> from;
    std::shared_ptr<const std::vector<std::string>> route;
    std::string name;
    // Below the root.
    std::string relative;
    // Below the top of the walk (1 for its children).
    std::size_t depth;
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

  void record_watch(int wd, const std::string& relative) {
    std::lock_guard lock(mutex_);
    watches_[wd] = relative;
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

  // Opens the folder of `pending` from its open ancestor into `folder`:
  // 0 or the errno. The folders on the way are closed as soon as the next
  // one is open.
  int open_pending(const Pending& pending, UniqueFd& folder) {
    int parent = pending.from->get();
    UniqueFd opened;
    for (const std::string& name : *pending.route) {
      UniqueFd next;
      if (const int error = folders_.open_folder_at(parent, name, next); error != 0) return error;
      opened = std::move(next);
      parent = opened.get();
    }
    return folders_.open_folder_at(parent, pending.name, folder);
  }

  // Lists the open `folder` at `relative`, `depth` below the top, reporting
  // every entry as created with `report_contents`, and queues its folders.
  // `self` is how this folder was reached, or null for the top.
  void list_folder(UniqueFd folder, const std::string& relative, std::size_t depth, const Pending* self,
                   bool report_contents, std::vector<Pending>& pending) {
    // A failure part-way leaves the names read before it, which are walked.
    const int fd = folder.get();
    folders_.read(fd, listing_);
    std::shared_ptr<const UniqueFd> from;
    std::shared_ptr<const std::vector<std::string>> route;
    const bool stays_open = self == nullptr || depth < kMaxOpenFolders || depth % kMaxOpenFolders == 0;
    for (const FolderListing::Entry& entry : listing_.entries) {
      const std::string_view name = listing_.name(entry);
      FileKind kind = entry.kind;
      if (kind == FileKind::Unknown) kind = folders_.status_at(fd, std::string(name)).kind;
      std::string child = join_relative(relative, name);
      if (report_contents) report(FolderEventKind::Create, full_path(child));
      if (kind != FileKind::Folder) continue;
      if (!from) {
        if (stays_open) {
          from = std::make_shared<const UniqueFd>(std::move(folder));
          route = std::make_shared<const std::vector<std::string>>();
        } else {
          from = self->from;
          auto extended = std::make_shared<std::vector<std::string>>(*self->route);
          extended->push_back(self->name);
          route = std::move(extended);
        }
      }
      pending.push_back({from, route, std::string(name), std::move(child), depth + 1});
    }
  }

  // Watches the open folder `top` at `relative`, already watched as
  // `top_wd`, and every folder below it, depth first. Each folder is watched
  // before it is listed, so an entry made after the listing is reported by
  // the watch. With `report_contents`, every entry found is reported as
  // created. `visited` holds the watches of this walk: a folder reached
  // twice (a bind mount below itself) is not walked again.
  Status add_tree(UniqueFd top, const std::string& relative, int top_wd, bool report_contents,
                  std::unordered_set<int>& visited) {
    record_watch(top_wd, relative);
    visited.insert(top_wd);
    std::vector<Pending> pending;
    list_folder(std::move(top), relative, 0, nullptr, report_contents, pending);
    while (!pending.empty()) {
      const Pending next = std::move(pending.back());
      pending.pop_back();
      UniqueFd fd;
      if (const int error = open_pending(next, fd); error != 0) {
        if (is_folder_gone_or_closed(error)) continue;
        return io_error_from_errno(error);
      }
      // Watched through the descriptor: it is this folder, not a link, and
      // its own path may be longer than the system takes.
      const int wd = watch_descriptor(fd.get());
      if (wd < 0) {
        const int error = errno;
        if (is_folder_gone_or_closed(error)) continue;
        return io_error_from_errno(error);
      }
      if (!visited.insert(wd).second) continue;
      record_watch(wd, next.relative);
      list_folder(std::move(fd), next.relative, next.depth, &next, report_contents, pending);
    }
    return {};
  }

  // Watches a folder that appeared at `relative` with everything in it.
  void watch_new_folder(const std::string& relative) {
    UniqueFd fd;
    int error = open_below_root(relative, fd);
    const int wd = error == 0 ? watch_descriptor(fd.get()) : -1;
    if (error == 0 && wd < 0) error = errno;
    if (wd < 0) {
      if (!is_folder_gone_or_closed(error)) handler_(io_error_from_errno(error));
      return;
    }
    std::unordered_set<int> visited;
    Status added = add_tree(std::move(fd), relative, wd, /*report_contents=*/true, visited);
    if (!added.ok()) handler_(std::move(added).error());
  }

  // Forgets the watches of `top` and every folder below it, which moved away.
  void drop_tree(const std::string& top) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (is_at_or_below(it->second, top)) {
        ::inotify_rm_watch(inotify_fd_.get(), it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // After a queue overflow the table may be stale in any way: walks the tree
  // again (a folder still watched answers its old watch, now with its current
  // path) and drops every watch the walk did not reach.
  void resync() {
    std::unordered_set<int> visited;
    UniqueFd root_fd;
    int wd = -1;
    if (open_and_watch_root(root_fd, wd) == 0) {
      Status walked = add_tree(std::move(root_fd), std::string(), wd, /*report_contents=*/false, visited);
      if (!walked.ok()) handler_(std::move(walked).error());
    }
    {
      std::lock_guard lock(mutex_);
      for (auto it = watches_.begin(); it != watches_.end();) {
        if (visited.count(it->first) == 0) {
          ::inotify_rm_watch(inotify_fd_.get(), it->first);
          it = watches_.erase(it);
        } else {
          ++it;
        }
      }
    }
    report(FolderEventKind::Other, root_);
  }

  // The folder of a watch below the root, or null when the watch is no
  // longer ours.
  const std::string* folder_of(int wd) {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(wd);
    return it == watches_.end() ? nullptr : &it->second;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      resync();
      return;
    }
    if (event.mask & IN_IGNORED) {
      std::lock_guard lock(mutex_);
      watches_.erase(event.wd);
      return;
    }
    const std::string* found = folder_of(event.wd);
    if (found == nullptr) return;
    // Only the reader thread changes the table, so the path stays valid
    // while this event is handled; copied since the handling may change it.
    const std::string folder = *found;
    if (event.len == 0) {
      // An event of a watched folder itself. Its parent's watch reports the
      // same change by name, except for the root, which has no parent here.
      if (event.wd != root_wd_) return;
      if (event.mask & IN_DELETE_SELF) report(FolderEventKind::Remove, full_path(folder));
      if (event.mask & (IN_MODIFY | IN_ATTRIB)) report(FolderEventKind::Modify, full_path(folder));
      return;
    }
    const std::string relative = join_relative(folder, event.name);
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      report(FolderEventKind::Create, full_path(relative));
      if (is_folder) watch_new_folder(relative);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      report(FolderEventKind::Remove, full_path(relative));
      // A folder moved away keeps its watches in the kernel, now under a
      // path outside the tree (or a new name that IN_MOVED_TO watches anew).
      if (is_folder && (event.mask & IN_MOVED_FROM)) drop_tree(relative);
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
  int root_wd_ = -1;
  // Used by the initial walk and then by the reader thread only.
  FolderReader folders_;
  FolderListing listing_;
  mutable std::mutex mutex_;
  // Each watch and the folder it watches, as a path below the root. Changed
  // only by the initial walk and then by the reader thread; the lock is for
  // watch_count().
  std::unordered_map<int, std::string> watches_;
  std::thread reader_;
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderWatcher::~FolderWatcher() = default;

std::size_t FolderWatcher::watch_count() const {
  return impl_->watch_count();
}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::filesystem::path& root,
                                                            FolderEventHandler handler) {
  UniqueFd inotify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_fd.valid()) return io_error_from_errno(errno);
  UniqueFd stop_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd.valid()) return io_error_from_errno(errno);
  auto impl = std::make_unique<Impl>(std::move(inotify_fd), std::move(stop_fd),
                                     without_trailing_separators(root), std::move(handler));
  KL_TRY(impl->watch_root());
  KL_TRY(impl->start_reader());
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

}  // namespace keyloft
