// The one way the core puts a whole file on disk: a replaced file is never
// seen half-written, even when the process dies in the middle of the write,
// and a new file that cannot be written completely is not left behind.
//
// A replacement goes through a temporary file in the target's own folder
// (so the final rename stays on one file system). The temporary file is
// readable by its owner only while the content goes in and is flushed, and
// unnamed (O_TMPFILE) where the file system allows it, so a process killed
// meanwhile leaves no copy of the content behind; only then does it take the
// target's permission bits, get a name and get renamed over the target. Any
// failure removes the temporary file and leaves the target as it was. A new
// file appears under its name with its whole content in one step, or not at
// all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// Every named temporary file is named kAtomicTempPrefix, sixteen lower-case
// hexadecimal digits, then kAtomicTempSuffix (".keyloft-write-0123456789abcdef.tmp").
// The prefix keeps a scan from ever mistaking one that a killed process left
// behind for an env file.
inline constexpr std::string_view kAtomicTempPrefix = ".keyloft-write-";
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";
inline constexpr std::size_t kAtomicTempDigits = 16;

// Whether `name` (one name, no folder) is exactly one the writers give their
// named temporary files.
bool is_atomic_write_leftover(std::string_view name);

// Removes from the folder `relative_folder` below `root` the writers'
// temporary files that a process killed between naming one and renaming it
// over its target left there, holding the content in plain text: the
// regular files whose name is_atomic_write_leftover accepts and whose last
// write is more than `older_than` ago (a younger one, or one dated in the
// future, may belong to a write in progress). The root is opened as it is
// named, links followed, as a scan takes it; below it no link is followed:
// each folder of `relative_folder` ("/"-separated names, empty for the root
// itself; one with an empty, "." or ".." component is refused) is entered
// only when it is no link, and a leftover's name is examined and removed as
// itself. Nothing below the folder is looked at. Answers how many were
// removed; a folder that cannot be reached or read and a file that cannot be
// removed are passed over, never reported, so that the caller's own work
// goes on.
std::size_t remove_atomic_write_leftovers(const std::string& root, std::string_view relative_folder,
                                          std::chrono::seconds older_than);

// Writes `content` as the whole file at `path`, which may exist (replaced,
// permission bits and, where allowed, owner kept) or not (created with the
// usual 0666 less the umask). When `path` is a symbolic link the link itself
// is replaced by the new file, so a write never leaves the target's folder.
// Failures are `Io` errors with the system's text, never with the path.
Status replace_file_atomically(const std::string& path, std::string_view content);

// A replacement of the file at a path that is written piece by piece and
// read back before it takes the file's place (a download that is checked
// first): the same private temporary file beside the target as
// replace_file_atomically writes, readable by its owner only, unnamed where
// the file system allows it. Dropped before a successful commit(), it
// leaves nothing behind.
class AtomicReplacement {
 public:
  // Opens the temporary file beside `path` (the target need not exist yet).
  static Result<AtomicReplacement> begin(const std::string& path);
  AtomicReplacement(AtomicReplacement&&) noexcept;
  AtomicReplacement& operator=(AtomicReplacement&&) noexcept;
  AtomicReplacement(const AtomicReplacement&) = delete;
  AtomicReplacement& operator=(const AtomicReplacement&) = delete;
  ~AtomicReplacement();

  // Adds `bytes` at the end.
  Status append(std::string_view bytes);
  // The bytes written so far.
  std::uint64_t size() const;
  // Reads the content back from the file, handing it to `piece` in order, a
  // bounded piece at a time.
  Status read_back(const std::function<void(std::string_view)>& piece) const;
  // Hands the whole content to `use` at once, mapped from the file rather
  // than read into memory.
  Status with_whole_content(const std::function<Status(std::string_view)>& use) const;
  // Puts the content in place as replace_file_atomically does: flushed, with
  // the target's permission bits (and owner, where allowed; 0666 less the
  // umask for a new file), renamed over it. Once only: afterwards, whether it
  // succeeded or not, nothing of the temporary file is left, and on failure
  // the target is as it was.
  Status commit();

 private:
  struct State;
  explicit AtomicReplacement(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

enum class CreateNewOutcome { Created, AlreadyExists };

// Creates the file at `path` with `content` (0666 less the umask), failing
// with AlreadyExists (writing nothing) when anything is already at that path,
// a dangling link included. The data is flushed before it returns, and the
// file is never seen with part of its content. Other failures are `Io`
// errors as above.
Result<CreateNewOutcome> create_new_file(const std::string& path, std::string_view content);

// Test seam, in the manner of fault injection: called by every writer once
// the temporary file is complete and flushed, while it is still private
// (before it takes its final permission bits and its place), with a path
// that reaches its content. A failure it returns is treated as a failure of
// the write at that point. Empty (the default) does nothing. `kind` Named
// makes the writers take the named temporary file that file systems without
// unnamed files get. Not for use outside tests.
using AtomicWriteHook = std::function<Status(const std::string& temp_path)>;
enum class TempFileKind { PreferUnnamed, Named };
void set_atomic_write_hook_for_testing(AtomicWriteHook hook, TempFileKind kind = TempFileKind::PreferUnnamed);

}  // namespace keyloft
