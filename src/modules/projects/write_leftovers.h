// The atomic writer's leftovers in a project's folders: a write killed
// between naming its temporary file and renaming it over the env file leaves
// that file beside it, holding the env file's values in plain text where a
// `git add -A` would pick it up. The next write, import or rescan of the
// project removes them from the folders of its env files.
//
// Run inside the caller's write transaction: the writers of the workspace
// take turns, so while the turn is held no writer of it is between naming a
// temporary file and renaming it; the age is the guard against any other
// writer (another workspace's, on the same folder).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/scanner.h"

namespace keyloft {

class Connection;

// Far longer than a write takes from naming its temporary file to renaming it.
inline constexpr std::chrono::seconds kWriteLeftoverAge{60};

// Removes the leftovers older than kWriteLeftoverAge from the folder of each
// env file at `relative_paths` ("/"-separated, below `root_path`, as the
// scanner gives them or as they are stored), each folder once. Reports
// nothing: a folder it cannot reach, read or clear is passed over.
void remove_write_leftovers(const std::string& root_path, const std::vector<std::string>& relative_paths);
// As above for the env files a scan of `root_path` found.
void remove_write_leftovers(const std::string& root_path, const std::vector<ScannedEnvFile>& files);

// As above for the env files stored for `project_id` below its stored root;
// a project or files that cannot be read remove nothing.
void remove_project_write_leftovers(Connection& connection, std::string_view project_id);

}  // namespace keyloft
