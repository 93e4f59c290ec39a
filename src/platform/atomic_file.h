// The one way the core puts a whole file on disk: a replaced file is never
// seen half-written, even when the process dies in the middle of the write,
// and a new file that cannot be written completely is not left behind.
//
// A replacement goes through a temporary file in the target's own folder
// (so the final rename stays on one file system): the content is written
// and flushed there, the temporary file takes the target's permission bits,
// and it is then renamed over the target. Any failure removes the temporary
// file and leaves the target as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// Every temporary file starts with this, so a scan never mistakes one that a
// killed process left behind for an env file.
inline constexpr std::string_view kAtomicTempPrefix = ".keyloft-write-";

// Writes `content` as the whole file at `path`, which may exist (replaced,
// permission bits and, where allowed, owner kept) or not (created with the
// usual 0666 less the umask). When `path` is a symbolic link the link itself
// is replaced by the new file, so a write never leaves the target's folder.
// Failures are `Io` errors with the system's text, never with the path.
Status replace_file_atomically(const std::string& path, std::string_view content);

enum class CreateNewOutcome { Created, AlreadyExists };

// Creates the file at `path` with `content`, failing with AlreadyExists
// (writing nothing) when anything is already at that path, a dangling link
// included. The data is flushed before it returns. A failure after the file
// was created removes it again. Other failures are `Io` errors as above.
Result<CreateNewOutcome> create_new_file(const std::string& path, std::string_view content);

// Test seam, in the manner of fault injection: called by
// replace_file_atomically once the temporary file is complete and flushed,
// just before the rename, with the temporary file's path. A failure it
// returns is treated as a failure of the write at that point. Empty (the
// default) does nothing. Not for use outside tests.
using AtomicWriteHook = std::function<Status(const std::string& temp_path)>;
void set_atomic_write_hook_for_testing(AtomicWriteHook hook);

}  // namespace keyloft
