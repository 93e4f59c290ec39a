// Folders made for a new file, and what takes them and the file away again
// when the file cannot stay: a command that fails leaves nothing it made.
#pragma once

#include <string>
#include <vector>

#include "shared/app_error.h"

namespace keyloft {

// Makes `folder` and every folder above it that is missing (mode 0777 less
// the umask), top down, and answers the ones it made, highest first; none
// when the folder exists. A folder that another process makes meanwhile is
// taken as found, not as made. Something on the way that is not a folder is
// Io ENOTDIR; any other failure is the Io error of its errno, after the
// folders made so far were removed again.
Result<std::vector<std::string>> make_missing_folders(const std::string& folder);

// Removes the folders `made` (as make_missing_folders answered them), deepest
// first, each only while it is empty, so nothing put into one meanwhile is
// lost. A folder that cannot be removed is left.
void remove_made_folders(const std::vector<std::string>& made);

// Removes the file at `path` (a link itself, never what it leads to): 0 or
// the errno.
int remove_file(const std::string& path);

}  // namespace keyloft
