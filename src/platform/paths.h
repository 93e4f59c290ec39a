// Paths as the system resolves them, and the one way a name is joined to a
// folder.
#pragma once

#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// The canonical absolute form of `path` (realpath: every link followed, no
// "." or ".." left). The system's failure (nothing there, no access) is the
// Io error of its errno.
Result<std::string> resolve_path(const std::string& path);

// `name` inside `folder`: one '/' between them, none doubled ("" + "a" is "/a").
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace keyloft
