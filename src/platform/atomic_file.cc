#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/os_error.h"

namespace keyloft {

namespace {

AtomicWriteHook& write_hook() {
  static AtomicWriteHook hook;
  return hook;
}

std::string parent_folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Sixteen hexadecimal digits; the name only has to be unlikely to exist, since
// O_EXCL settles any clash.
std::string random_suffix() {
  static std::uint64_t counter = 0;
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (char& digit : suffix) {
    digit = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return suffix;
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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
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

// Creates the temporary file beside the target; the path goes to `temp_path`.
Result<int> open_temp_file(const std::string& folder, std::string& temp_path) {
  constexpr int kAttempts = 16;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    temp_path = folder + "/" + std::string(kAtomicTempPrefix) + random_suffix() + ".tmp";
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    error = errno;
  }
  return io_error_from_errno(error);
}

}  // namespace

void set_atomic_write_hook_for_testing(AtomicWriteHook hook) {
  write_hook() = std::move(hook);
}

Status replace_file_atomically(const std::string& path, std::string_view content) {
  KL_ASSIGN_OR_RETURN(std::optional<TargetAttributes> target, target_attributes(path));
  const std::string folder = parent_folder_of(path);
  std::string temp_path;
  KL_ASSIGN_OR_RETURN(int fd, open_temp_file(folder, temp_path));

  auto fail = [&](int error, bool still_open) -> Status {
    if (still_open) ::close(fd);
    ::unlink(temp_path.c_str());
    return io_error_from_errno(error);
  };

  if (const int error = write_all(fd, content); error != 0) return fail(error, true);
  if (target) {
    // Owner first: changing the owner may clear set-id bits that the mode restores.
    if (target->owner != ::geteuid() || target->group != ::getegid()) {
      (void)::fchown(fd, target->owner, target->group);
    }
    if (::fchmod(fd, target->permissions) != 0) return fail(errno, true);
  }
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);

  if (const AtomicWriteHook& hook = write_hook()) {
    Status injected = hook(temp_path);
    if (!injected.ok()) {
      ::unlink(temp_path.c_str());
      return injected;
    }
  }

  if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail(errno, false);
  flush_folder(folder);
  return {};
}

Result<CreateNewOutcome> create_new_file(const std::string& path, std::string_view content) {
  // O_EXCL also refuses a link at the path, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return CreateNewOutcome::AlreadyExists;
    return io_error_from_errno(error);
  }
  auto fail = [&](int error, bool still_open) -> AppError {
    if (still_open) ::close(fd);
    ::unlink(path.c_str());
    return io_error_from_errno(error);
  };
  if (const int error = write_all(fd, content); error != 0) return fail(error, true);
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  flush_folder(parent_folder_of(path));
  return CreateNewOutcome::Created;
}

}  // namespace keyloft
