// The scan persister: writes one folder scan into the workspace database, so
// that afterwards the project's stored files, entries, parse issues and
// findings are exactly those of the scan, with every value stored only
// encrypted. Files and entries that were stored before keep their ids, so
// snapshots, the interface's selection and open requests keep pointing at
// them across rescans.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modules/projects/kept_env_file.h"
#include "modules/projects/scanner.h"
#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// The display name of a project: the final component of `root_path`, or
// "Project" when there is none (a root such as "/") or it is not UTF-8.
std::string project_name_for_root(std::string_view root_path);

// Stores `files` (one scan of `root_path`, in the scanner's order) as the
// project `project_id`: upserts the project, its files and their entries,
// deletes stored files and entries that the scan no longer holds (but for a
// file never read from disk, whose hash is not known: it is kept with its
// entries, see rescan.h), replaces
// every parse issue and health and git-safety finding, and records the scan
// event "Scanned N env files". Every value it writes is encrypted afresh
// with its entry's associated data; entries, a file's parse issues and the
// health findings that it finds stored as it would store them are left as
// they are (store_scanned_file, replace_health_findings).
//
// Every scan and comparison stores through here, so this is where a file
// never read from disk meets the file that came to stand at its path. When
// the stored file holds entries and the scanned one's (distinct keys, the
// last definition winning) differ from them by a key or a value, the stored
// file is first kept, row, entries and ids unchanged, as a file never read
// from disk at "{path}.bundle" ("{path}.bundle-2", "-3", ... while a name
// is stored for the project, scanned, or anything stands at it on disk,
// links not followed), with the environment name of that path; the scanned
// file is then stored at its path as a new file. Equal entries, or a stored
// file without any, take the scanned file in with no copy; so do stored
// entries that a copy kept earlier already holds (the same keys and values
// in a file of the project never read from disk at one of those names, not
// itself scanned now), as when the same bundle is merged again. The answer
// lists the copies, in scan order.
//
// `project_id` must be the id stored under `root_path`, or a fresh id when no
// project has that root; any other id fails on the first file's foreign key.
// Opens no transaction: every caller runs it inside its own immediate
// transaction, together with the snapshot that follows, and rolls back on
// failure, so a scan is stored whole or not at all. The caller holds the
// database lock.
Result<std::vector<KeptEnvFile>> persist_scan(Connection& connection, const SecretBuffer& key,
                                              std::string_view root_path, std::string_view project_id,
                                              const std::vector<ScannedEnvFile>& files);

// Stored env file ids by relative path (the scan's path text).
using StoredFileIds = std::map<std::string, std::string>;

// Stores `file` (one env file as a scan reads it, right after a command
// wrote it) as the project's file `env_file_id`, as persist_scan stores each
// file of a scan: its hash, an entry per distinct key (kept ids for keys
// stored before, the last definition of a repeated key winning), no entry
// for a key the file no longer holds, and its parse issues; but with the
// command's one time `written_at` as the file's last_modified_at and
// updated_at, not the file's time on disk. Only what changes is written: an
// entry whose value, line and flags are stored already keeps its row
// (ciphertext and updated_at included), and parse issues equal to the
// stored ones, in their order, keep theirs; so the rows are those of a
// store into nothing but for the ids kept and the times. Opens no
// transaction: the caller's holds it together with what it wrote.
Status store_scanned_file(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                          const std::string& env_file_id, const ScannedEnvFile& file,
                          std::string_view written_at);

// Replaces every health finding of the project with those analyze_health
// gives for `files` (in the scanner's order), inserted in its order with
// `now` as their time; a finding whose path `file_ids` lacks is stored
// without a file. When the stored findings are those already, in that
// order, nothing is written: they keep their ids and times. Opens no
// transaction: the caller's holds it together with what it wrote.
Status replace_health_findings(Connection& connection, std::string_view project_id,
                               const std::vector<ScannedEnvFile>& files, const StoredFileIds& file_ids,
                               std::string_view now);

// As replace_health_findings, for the git-safety findings check_git_safety
// gives for `files` of the project at `root_path`; a finding for a file
// that `file_ids` lacks is not stored. Runs git once per file when the root
// holds a `.git` entry.
Status replace_git_findings(Connection& connection, std::string_view project_id, std::string_view root_path,
                            const std::vector<ScannedEnvFile>& files, const StoredFileIds& file_ids,
                            std::string_view now);

}  // namespace keyloft
