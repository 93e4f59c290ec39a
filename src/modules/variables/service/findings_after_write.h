// The findings after a write: a command that changed an env file (or the
// entries stored for one) stores the project's health findings anew from
// its files as they now stand, so that its reply and the next detail list
// what a rescan would, without waiting for one.
#pragma once

#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

class Connection;

// Whether the write created an env file that was not on disk before: its
// git-safety findings are then found as a scan finds them.
enum class CreatedEnvFile { No, Yes };

// Replaces the project's health findings with those analyze_health gives for
// its stored env files as they are on disk now, read as the scanner reads
// them, in byte order of their paths. A file that a scan would pass over or
// fail on (missing, not regular, over the scanner's size limit, not UTF-8,
// a stored path that leads out of the project) contributes nothing, as it
// would be gone after a rescan. With CreatedEnvFile::Yes the git-safety
// findings of those files are replaced too. Opens no transaction: the
// writer's holds it together with the write. The caller holds the database
// lock.
Status refresh_project_findings(Connection& connection, std::string_view project_id,
                                CreatedEnvFile created = CreatedEnvFile::No);

}  // namespace keyloft
