#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/folder_listing.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace keyloft {

namespace {

AtomicWriteHook& write_hook() {
  static AtomicWriteHook hook;
  return hook;
}

TempFileKind& temp_file_kind() {
  static TempFileKind kind = TempFileKind::PreferUnnamed;
  return kind;
}

std::string parent_folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// kAtomicTempDigits hexadecimal digits; the name only has to be unlikely to
// exist, since O_EXCL settles any clash. The fallback counter is shared by
// every thread that writes (an update installs on a worker thread while a
// command writes).
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ count;
  }
  static_assert(kAtomicTempDigits * 4 == sizeof bits * 8);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix(kAtomicTempDigits, '0');
  for (char& digit : suffix) {
    digit = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return suffix;
}

// A new random path for a named temporary file in `folder`, of the one
// pattern that is_atomic_write_leftover recognises.
std::string temp_file_path(const std::string& folder) {
  return folder + "/" + std::string(kAtomicTempPrefix) + random_suffix() + std::string(kAtomicTempSuffix);
}

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Writes every byte, repeating interrupted and partial writes. 0 or the errno.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would loop forever.
    if (written == 0) return EIO;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Makes a completed rename survive a crash; the file itself is already
// flushed, so a failure here is not reported.
void flush_folder(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

struct TargetAttributes {
  mode_t permissions;
  uid_t owner;
  gid_t group;
};

// The attributes the replacement takes over: none for a missing target (or a
// dangling link), an errno for a target that cannot be examined.
Result<std::optional<TargetAttributes>> target_attributes(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT) return io_error_from_errno(error);
    return std::optional<TargetAttributes>();
  }
  return std::optional<TargetAttributes>(
      TargetAttributes{static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid});
}

// The permission bits a file created the usual way (0666) gets under the
// process's umask. Read from /proc rather than by setting the umask, which
// would briefly change it for every thread; owner-only when unknown.
mode_t new_file_permissions() {
  mode_t mask = 077;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned int value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// A complete temporary file that no other process can read yet: unnamed
// (O_TMPFILE) where the file system allows it, so a killed write leaves
// nothing behind, else named beside the target and readable by its owner
// only.
struct TempFile {
  UniqueFd fd;
  // Empty while the file is unnamed.
  std::string name;
  std::string folder;

  // The path that reaches the file's content, named or not.
  std::string reachable_path() const {
    return name.empty() ? "/proc/self/fd/" + std::to_string(fd.get()) : name;
  }

  // Closes it (when still open) and removes its name (when it has one).
  void discard() {
    fd.reset();
    if (!name.empty()) ::unlink(name.c_str());
    name.clear();
  }
};

bool refuses_unnamed_files(int error) {
  // EISDIR: kernels older than O_TMPFILE read the flag as O_DIRECTORY.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file is put in place through its /proc link; without /proc it
// could be written but never linked.
bool can_link_unnamed_files() {
  static const bool proc_links = ::access("/proc/self/fd", F_OK) == 0;
  return proc_links;
}

Result<TempFile> open_temp_file(const std::string& folder) {
  TempFile temp;
  temp.folder = folder;
  if (temp_file_kind() == TempFileKind::PreferUnnamed && can_link_unnamed_files()) {
    temp.fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (temp.fd.valid()) return temp;
    const int error = errno;
    if (!refuses_unnamed_files(error)) return io_error_from_errno(error);
  }
  constexpr int kAttempts = 16;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    temp.name = temp_file_path(folder);
    temp.fd.reset(::open(temp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (temp.fd.valid()) return temp;
    error = errno;
  }
  temp.name.clear();
  return io_error_from_errno(error);
}

// Flushes the complete `temp` and runs the test hook: the file is then
// complete and still private.
Status seal_temp_file(TempFile& temp) {
  if (::fsync(temp.fd.get()) != 0) return io_error_from_errno(errno);
  if (const AtomicWriteHook& hook = write_hook()) KL_TRY(hook(temp.reachable_path()));
  return {};
}

// Writes `content` into `temp` and seals it.
Status fill_temp_file(TempFile& temp, std::string_view content) {
  if (const int error = write_all(temp.fd.get(), content); error != 0) return io_error_from_errno(error);
  return seal_temp_file(temp);
}

// Gives an unnamed `temp` a random name beside the target, so that rename
// can put it in place; its permission bits are final by now.
Status name_temp_file(TempFile& temp) {
  if (!temp.name.empty()) return {};
  const std::string reachable = temp.reachable_path();
  constexpr int kAttempts = 16;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    std::string name = temp_file_path(temp.folder);
    if (::linkat(AT_FDCWD, reachable.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp.name = std::move(name);
      return {};
    }
    error = errno;
  }
  return io_error_from_errno(error);
}

}  // namespace

bool is_atomic_write_leftover(std::string_view name) {
  if (name.size() != kAtomicTempPrefix.size() + kAtomicTempDigits + kAtomicTempSuffix.size()) return false;
  if (!name.starts_with(kAtomicTempPrefix) || !name.ends_with(kAtomicTempSuffix)) return false;
  const std::string_view digits = name.substr(kAtomicTempPrefix.size(), kAtomicTempDigits);
  for (const char c : digits) {
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

namespace {

// The folder `relative_folder` below the open folder `root`, entered a name
// at a time and never through a link; invalid when any step fails or a
// component is not a plain name.
UniqueFd open_folder_below(UniqueFd root, std::string_view relative_folder) {
  UniqueFd folder = std::move(root);
  while (!relative_folder.empty() && folder.valid()) {
    const std::size_t slash = relative_folder.find('/');
    const std::string name(relative_folder.substr(0, slash));
    relative_folder =
        slash == std::string_view::npos ? std::string_view() : relative_folder.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." ||
        (slash != std::string_view::npos && relative_folder.empty())) {
      return UniqueFd();
    }
    folder.reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

}  // namespace

std::size_t remove_atomic_write_leftovers(const std::string& root, std::string_view relative_folder,
                                          std::chrono::seconds older_than) {
  if (root.find('\0') != std::string::npos || relative_folder.find('\0') != std::string_view::npos) return 0;
  const UniqueFd folder =
      open_folder_below(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), relative_folder);
  if (!folder.valid()) return 0;
  FolderReader reader;
  FolderListing listing;
  // A listing that fails part-way still offers the names read before.
  (void)reader.read(folder.get(), listing);
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  std::size_t removed = 0;
  for (const FolderListing::Entry& entry : listing.entries) {
    const std::string_view name = listing.name(entry);
    if (!is_atomic_write_leftover(name)) continue;
    const std::string name_text(name);
    // What is there, not what a link there leads to.
    const FileStatus status = file_status_at(folder.get(), name_text);
    if (!status.is_regular_file()) continue;
    if (now.tv_sec - status.modified_at.tv_sec <= older_than.count()) continue;
    // unlinkat removes the name itself, whatever it is by now, and never
    // follows it.
    if (::unlinkat(folder.get(), name_text.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

void set_atomic_write_hook_for_testing(AtomicWriteHook hook, TempFileKind kind) {
  write_hook() = std::move(hook);
  temp_file_kind() = kind;
}

namespace {

// Puts the complete, sealed `temp` in place of `path`, whose attributes
// (none: a new file) it takes. On failure the temporary file is removed.
Status put_in_place(TempFile& temp, const std::string& path, const std::optional<TargetAttributes>& target) {
  auto fail = [&](AppError error) -> Status {
    temp.discard();
    return error;
  };
  // The content stays private until this point: only now does it take the
  // bits it will be seen with, the target's or, for a new file, those of the
  // umask (read only then: it costs a read of /proc).
  if (target) {
    // Owner first: changing the owner may clear set-id bits that the mode restores.
    if (target->owner != ::geteuid() || target->group != ::getegid()) {
      if (::fchown(temp.fd.get(), target->owner, target->group) != 0) {
        // Only a privileged writer may give a file away; anyone else
        // replaces it as its own, which is still the content asked for.
      }
    }
  }
  const mode_t permissions = target ? target->permissions : new_file_permissions();
  if (::fchmod(temp.fd.get(), permissions) != 0) return fail(io_error_from_errno(errno));
  if (Status named = name_temp_file(temp); !named.ok()) return fail(std::move(named).error());
  if (const int error = temp.fd.close(); error != 0) return fail(io_error_from_errno(error));
  if (::rename(temp.name.c_str(), path.c_str()) != 0) return fail(io_error_from_errno(errno));
  temp.name.clear();
  flush_folder(temp.folder);
  return {};
}

}  // namespace

Status replace_file_atomically(const std::string& path, std::string_view content) {
  KL_TRY(ensure_no_nul_in_path(path));
  KL_ASSIGN_OR_RETURN(std::optional<TargetAttributes> target, target_attributes(path));
  KL_ASSIGN_OR_RETURN(TempFile temp, open_temp_file(parent_folder_of(path)));
  if (Status filled = fill_temp_file(temp, content); !filled.ok()) {
    temp.discard();
    return filled;
  }
  return put_in_place(temp, path, target);
}

struct AtomicReplacement::State {
  std::string path;
  TempFile temp;
  std::uint64_t size = 0;
  bool spent = false;
};

AtomicReplacement::AtomicReplacement(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicReplacement::AtomicReplacement(AtomicReplacement&&) noexcept = default;
AtomicReplacement& AtomicReplacement::operator=(AtomicReplacement&& other) noexcept {
  if (this != &other) {
    if (state_) state_->temp.discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

AtomicReplacement::~AtomicReplacement() {
  if (state_) state_->temp.discard();
}

Result<AtomicReplacement> AtomicReplacement::begin(const std::string& path) {
  KL_TRY(ensure_no_nul_in_path(path));
  auto state = std::make_unique<State>();
  state->path = path;
  KL_ASSIGN_OR_RETURN(state->temp, open_temp_file(parent_folder_of(path)));
  return AtomicReplacement(std::move(state));
}

Status AtomicReplacement::append(std::string_view bytes) {
  if (state_->spent) return io_error_from_errno(EBADF);
  if (const int error = write_all(state_->temp.fd.get(), bytes); error != 0)
    return io_error_from_errno(error);
  state_->size += bytes.size();
  return {};
}

std::uint64_t AtomicReplacement::size() const {
  return state_->size;
}

Status AtomicReplacement::read_back(const std::function<void(std::string_view)>& piece) const {
  if (state_->spent) return io_error_from_errno(EBADF);
  constexpr std::size_t kPieceBytes = 1 << 20;
  std::string buffer(kPieceBytes, '\0');
  for (std::uint64_t offset = 0; offset < state_->size;) {
    const ssize_t got =
        ::pread(state_->temp.fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    // The file is shorter than what was written into it.
    if (got == 0) return io_error_from_errno(EIO);
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

Status AtomicReplacement::with_whole_content(const std::function<Status(std::string_view)>& use) const {
  if (state_->spent) return io_error_from_errno(EBADF);
  if (state_->size == 0) return use({});
  if (state_->size > static_cast<std::uint64_t>(SIZE_MAX)) return io_error_from_errno(EFBIG);
  const auto length = static_cast<std::size_t>(state_->size);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, state_->temp.fd.get(), 0);
  if (mapped == MAP_FAILED) return io_error_from_errno(errno);
  Status used = use(std::string_view(static_cast<const char*>(mapped), length));
  ::munmap(mapped, length);
  return used;
}

Status AtomicReplacement::commit() {
  if (state_->spent) return io_error_from_errno(EBADF);
  state_->spent = true;
  TempFile& temp = state_->temp;
  Result<std::optional<TargetAttributes>> target = target_attributes(state_->path);
  if (!target.ok()) {
    temp.discard();
    return std::move(target).error();
  }
  if (Status sealed = seal_temp_file(temp); !sealed.ok()) {
    temp.discard();
    return sealed;
  }
  return put_in_place(temp, state_->path, *target);
}

namespace {

// The last resort where the file system can neither keep an unnamed file nor
// link or rename without replacing: the file is written in place, and removed
// again when that fails part-way.
Result<CreateNewOutcome> create_in_place(const std::string& path, std::string_view content) {
  // O_EXCL also refuses a link at the path, dangling or not.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EEXIST) return CreateNewOutcome::AlreadyExists;
    return io_error_from_errno(error);
  }
  auto fail = [&](int error) -> AppError {
    fd.reset();
    ::unlink(path.c_str());
    return io_error_from_errno(error);
  };
  if (const int error = write_all(fd.get(), content); error != 0) return fail(error);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int error = fd.close(); error != 0) return fail(error);
  flush_folder(parent_folder_of(path));
  return CreateNewOutcome::Created;
}

bool cannot_link_here(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EXDEV;
}

}  // namespace

Result<CreateNewOutcome> create_new_file(const std::string& path, std::string_view content) {
  KL_TRY(ensure_no_nul_in_path(path));
  // Something already there is answered before any work, as the link below
  // would answer it anyway.
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) return CreateNewOutcome::AlreadyExists;
  const std::string folder = parent_folder_of(path);
  KL_ASSIGN_OR_RETURN(TempFile temp, open_temp_file(folder));
  auto fail = [&](AppError error) -> Result<CreateNewOutcome> {
    temp.discard();
    return error;
  };
  if (Status filled = fill_temp_file(temp, content); !filled.ok()) return fail(std::move(filled).error());
  if (::fchmod(temp.fd.get(), new_file_permissions()) != 0) return fail(io_error_from_errno(errno));

  // The whole file appears under its name in one step, and only when nothing
  // is there: a link never replaces, and neither does RENAME_NOREPLACE.
  int error = 0;
  if (temp.name.empty()) {
    if (::linkat(AT_FDCWD, temp.reachable_path().c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  } else if (::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temp.name.clear();
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (::link(temp.name.c_str(), path.c_str()) != 0) error = errno;
  } else {
    error = errno;
  }
  if (error == EEXIST) {
    temp.discard();
    return CreateNewOutcome::AlreadyExists;
  }
  if (error != 0 && cannot_link_here(error)) {
    temp.discard();
    return create_in_place(path, content);
  }
  if (error != 0) return fail(io_error_from_errno(error));
  temp.discard();
  flush_folder(folder);
  return CreateNewOutcome::Created;
}

}  // namespace keyloft
