// Acting on a stored project as a whole: a rescan brings the stored project
// in line with its folder and tells which env files were added, modified,
// removed or left unchanged; a delete removes the project and everything
// stored for it (the files on disk are never touched). The comparison of a
// folder with what is stored, which the rescan classifies by, serves the
// folder watcher and the comparison of every project too, so that all of
// them see one difference the same way.
#pragma once

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class AppState;
class Connection;

struct ScannedEnvFile;

// What the workspace stored of one env file of a project: where it lies
// below the root and the hash of the content it was stored from (empty when
// no hash is known, as for a file a bundle brought).
struct StoredEnvFile {
  std::string relative_path;
  std::string file_hash;
};

// Relative paths ("/"-separated, as the scanner gives them), classified
// against the rows stored before the rescan. Every scanned file is in exactly
// one of added, modified and unchanged (scan order); `removed` holds the
// stored files the scan did not find, in byte order. Hashes are compared as
// whole texts, so a stored empty hash (a file that came from a bundle) counts
// as modified.
struct RescanSummary {
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> removed;
  std::vector<std::string> unchanged;

  // Whether the folder differs from what was stored: anything added,
  // modified or removed.
  bool differs() const { return !added.empty() || !modified.empty() || !removed.empty(); }
  bool operator==(const RescanSummary&) const = default;
};

// {"added","modified","removed","unchanged"}.
void to_json(nlohmann::ordered_json& json, const RescanSummary& summary);

// The one comparison of the env files a scan found (`scanned`, in scan
// order) with those stored (`stored`, any order, each path once), as the
// RescanSummary above describes it. A stored file without a known hash thus
// counts as modified when a file stands at its path, and as removed when none
// does.
RescanSummary classify_env_files(const std::vector<ScannedEnvFile>& scanned,
                                 const std::vector<StoredEnvFile>& stored);

// The folder `root` compared with `stored` by classify_env_files, each env
// file only hashed (scan_project_file_hashes, whose failures come back, a
// set `stop` included). Reads no database and keeps nothing of the files'
// content.
Result<RescanSummary> compare_project_folder(const std::filesystem::path& root,
                                             const std::vector<StoredEnvFile>& stored,
                                             const std::atomic<bool>* stop = nullptr);

// Scans the project's stored root again, stores the scan and records the
// snapshot "Project rescan" (on every successful rescan, also when nothing
// changed); on the way it removes the writer's leftover temporary files from
// the folders of the env files found and stored (write_leftovers.h). NotFound "project" for an unknown id; a
// failed scan (for a vanished root "project path is not a folder") fails before anything is written. Runs in
// one immediate transaction taken before the folder is read, so a failure anywhere leaves the project as it
// was. Must not be called inside a transaction. The caller holds the database lock.
Result<RescanSummary> rescan_project(Connection& connection, const SecretBuffer& key,
                                     std::string_view project_id);

// What the workspace stored of one project for comparing it with its folder.
struct StoredProjectFiles {
  std::string project_id;
  std::string root_path;
  std::vector<StoredEnvFile> files;
};

// Every stored project (in byte order of the id) with its stored env files
// (in byte order of the path). The caller holds the database lock.
Result<std::vector<StoredProjectFiles>> load_stored_project_files(Connection& connection);

// Deletes the project; the schema's cascades take its env files, entries,
// parse issues, findings, scan events and snapshots with it. NotFound
// "project" when no row was deleted. The caller holds the database lock.
Status delete_project(Connection& connection, std::string_view project_id);

}  // namespace keyloft
