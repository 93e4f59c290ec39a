#include "platform/folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// Opens the folder at `path` (the last component not followed when it is a
// link). A path the system would refuse as too long is opened name by name
// from its longest leading part the system still takes, each folder relative
// to its parent, so a deep chain of folders is watched like any other.
// The descriptor, or none with errno set.
UniqueFd open_folder(const fs::path& path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  const std::string& text = path.native();
  if (text.size() < PATH_MAX) return UniqueFd(::open(text.c_str(), kFlags));
  std::size_t split = text.rfind('/', PATH_MAX - 1);
  if (split == std::string::npos || split == 0) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd fd(::open(text.substr(0, split).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (fd.valid() && split < text.size()) {
    const std::size_t start = split + 1;
    split = text.find('/', start);
    if (split == std::string::npos) split = text.size();
    if (split == start) continue;  // a doubled separator
    UniqueFd next(::openat(fd.get(), text.substr(start, split - start).c_str(), kFlags));
    const int error = errno;
    fd = std::move(next);
    errno = error;
  }
  return fd;
}

// The path through which the system reaches the folder open as `fd`, however
// long its own path is.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the directory entry `name` of the open folder `dir` is a folder
// itself, links not followed.
bool entry_is_folder(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(info.st_mode);
}

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `path` is `top` or lies below it (compared by whole components).
bool is_at_or_below(const std::string& path, const std::string& top) {
  if (!path.starts_with(top)) return false;
  return path.size() == top.size() || path[top.size()] == '/' || top.ends_with('/');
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
    // The root is watched as given (links followed); the walk below it
    // follows none.
    const int wd = ::inotify_add_watch(inotify_fd_.get(), root_.c_str(), kFolderEvents);
    if (wd < 0) return io_error_from_errno(errno);
    root_wd_ = wd;
    std::unordered_set<int> visited;
    return add_tree(root_, wd, /*report_contents=*/false, visited);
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
  void report(FolderEventKind kind, fs::path path) {
    FolderEvent event;
    event.kind = kind;
    event.paths.push_back(std::move(path));
    handler_(std::move(event));
  }

  void record_watch(int wd, const fs::path& folder) {
    std::lock_guard lock(mutex_);
    watches_[wd] = folder;
  }

  // Watches the folder `top`, already watched as `top_wd`, and every folder
  // below it, depth first. Each folder is watched before it is listed, so an
  // entry made after the listing is reported by the watch. With
  // `report_contents`, every entry found is reported as created. `visited`
  // holds the watches of this walk: a folder reached twice (a bind mount
  // below itself) is not walked again.
  Status add_tree(const fs::path& top, int top_wd, bool report_contents, std::unordered_set<int>& visited) {
    record_watch(top_wd, top);
    visited.insert(top_wd);
    std::vector<fs::path> pending{top};
    bool top_listed = false;
    while (!pending.empty()) {
      fs::path folder = std::move(pending.back());
      pending.pop_back();
      const bool is_top = !top_listed;
      top_listed = true;
      // The top may be the root, which is taken as given, links followed.
      UniqueFd fd = is_top && folder == root_
                        ? UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                        : open_folder(folder);
      if (!fd.valid()) {
        if (is_top || is_folder_gone_or_closed(errno)) continue;
        return io_error_from_errno(errno);
      }
      if (!is_top) {
        // Watched through the descriptor: it is this folder, not a link
        // (O_NOFOLLOW), and its own path may be longer than the system takes.
        const int wd = watch_descriptor(fd.get());
        if (wd < 0) {
          const int error = errno;
          fd.reset();
          if (is_folder_gone_or_closed(error)) continue;
          return io_error_from_errno(error);
        }
        if (!visited.insert(wd).second) continue;
        record_watch(wd, folder);
      }
      DIR* dir = ::fdopendir(fd.get());
      if (dir == nullptr) continue;
      // The listing owns the descriptor now and closes it with itself.
      fd.release();
      while (const dirent* entry = ::readdir(dir)) {
        if (is_dot_entry(entry->d_name)) continue;
        fs::path child = folder / entry->d_name;
        const bool is_folder = entry_is_folder(dir, *entry);
        if (report_contents) report(FolderEventKind::Create, child);
        if (is_folder) pending.push_back(std::move(child));
      }
      ::closedir(dir);
    }
    return {};
  }

  int watch_descriptor(int fd) {
    return ::inotify_add_watch(inotify_fd_.get(), descriptor_path(fd).c_str(), kFolderEvents);
  }

  // Watches a folder that appeared at `folder` with everything in it.
  void watch_new_folder(const fs::path& folder) {
    UniqueFd fd = open_folder(folder);
    const int wd = fd.valid() ? watch_descriptor(fd.get()) : -1;
    const int error = errno;
    fd.reset();
    if (wd < 0) {
      if (!is_folder_gone_or_closed(error)) handler_(io_error_from_errno(error));
      return;
    }
    std::unordered_set<int> visited;
    Status added = add_tree(folder, wd, /*report_contents=*/true, visited);
    if (!added.ok()) handler_(std::move(added).error());
  }

  // Forgets the watches of `top` and every folder below it, which moved away.
  void drop_tree(const fs::path& top) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (is_at_or_below(it->second.native(), top.native())) {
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
    const int wd = ::inotify_add_watch(inotify_fd_.get(), root_.c_str(), kFolderEvents);
    if (wd >= 0) {
      root_wd_ = wd;
      Status walked = add_tree(root_, wd, /*report_contents=*/false, visited);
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

  // The folder path of a watch, or null when the watch is no longer ours.
  const fs::path* folder_of(int wd) {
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
    const fs::path* found = folder_of(event.wd);
    if (found == nullptr) return;
    // Only the reader thread changes the table, so the path stays valid
    // while this event is handled; copied since the handling may change it.
    const fs::path folder = *found;
    if (event.len == 0) {
      // An event of a watched folder itself. Its parent's watch reports the
      // same change by name, except for the root, which has no parent here.
      if (event.wd != root_wd_) return;
      if (event.mask & IN_DELETE_SELF) report(FolderEventKind::Remove, folder);
      if (event.mask & (IN_MODIFY | IN_ATTRIB)) report(FolderEventKind::Modify, folder);
      return;
    }
    fs::path path = folder / event.name;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      report(FolderEventKind::Create, path);
      if (is_folder) watch_new_folder(path);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      report(FolderEventKind::Remove, path);
      // A folder moved away keeps its watches in the kernel, now under a
      // path outside the tree (or a new name that IN_MOVED_TO watches anew).
      if (is_folder && (event.mask & IN_MOVED_FROM)) drop_tree(path);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      report(FolderEventKind::Modify, std::move(path));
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
  mutable std::mutex mutex_;
  // Each watch and the folder it watches. Changed only by the initial walk
  // and then by the reader thread; the lock is for watch_count().
  std::unordered_map<int, fs::path> watches_;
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
