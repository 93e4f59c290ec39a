// What a write leaves stored: a command that changed an env file (or the
// entries stored for one) stores the written file's entries and parse
// issues, and the project's health findings, anew from the files as they now
// stand, read as a scan reads them, so that its reply and the next detail
// list what a rescan would, without waiting for one.
#pragma once

#include <string_view>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// Whether the write created an env file that was not on disk before: its
// git-safety findings are then found as a scan finds them.
enum class CreatedEnvFile { No, Yes };

// Replaces the project's health findings with those analyze_health gives for
// its stored env files as they are on disk now, each read by scan_env_file
// (as a scan reads it), in byte order of their paths. A file that a scan
// would pass over or fail on (missing, a link, below a link or a skipped
// folder, over the scanner's size limit, not UTF-8) contributes nothing, as
// it would be gone after a rescan, or the rescan would fail. With
// CreatedEnvFile::Yes the git-safety findings of those files are replaced
// too. Opens no transaction: the writer's holds it together with the write.
// The caller holds the database lock.
Status refresh_project_findings(Connection& connection, std::string_view project_id,
                                CreatedEnvFile created = CreatedEnvFile::No);

// As refresh_project_findings, after a write of the stored file
// `env_file_id` at the command's one time `now`: first that file, from the
// same reading, is stored as a rescan stores it (store_scanned_file: its
// hash, its entries with kept ids for kept keys, its parse issues), with
// `now` as its time, and the findings too. A written file that a scan would
// not find keeps what the write stored.
Status refresh_after_write(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                           std::string_view env_file_id, std::string_view now,
                           CreatedEnvFile created = CreatedEnvFile::No);

}  // namespace keyloft
