// Acting on a stored project as a whole: a rescan brings the stored project
// in line with its folder and tells which env files were added, modified,
// removed or left unchanged; a delete removes the project and everything
// stored for it (the files on disk are never touched). The comparison of a
// folder with what is stored, which the rescan classifies by, serves the
// folder watcher and the comparison of every project too, so that all of
// them see one difference the same way. A file that was never read from
// disk (a bundle brought it) is kept as stored until a file stands at its
// path: its values live only in the workspace, and when that file holds
// other entries, the stored one is kept beside it under a new path.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modules/projects/kept_env_file.h"
#include "shared/app_error.h"
#include "shared/json/json_layout.h"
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

  bool operator==(const StoredEnvFile&) const = default;
};

// Relative paths ("/"-separated, as the scanner gives them), classified
// against the rows stored before the rescan. Every scanned file is in exactly
// one of added, modified and unchanged (scan order); `removed` holds the
// stored files the scan did not find, in byte order, but for those without a
// known hash: never read from disk, they are not gone from it, and are in no
// list. Hashes are compared as whole texts, so a stored empty hash (a file
// that came from a bundle) counts as modified once a file stands at its path.
// `kept` lists the stored files that the storing of the scan moved aside
// (persist_scan); a kept file's new path is in none of the four lists.
struct RescanSummary {
  std::vector<std::string> added;
  std::vector<std::string> modified;
  std::vector<std::string> removed;
  std::vector<std::string> unchanged;
  // Empty until the scan is stored; a comparison alone keeps nothing.
  std::vector<KeptEnvFile> kept = {};

  // Whether the folder differs from what was stored: anything added,
  // modified or removed.
  bool differs() const { return !added.empty() || !modified.empty() || !removed.empty(); }
  bool operator==(const RescanSummary&) const = default;
};

// {"added","modified","removed","unchanged","kept":[{"relative_path","kept_path"}]}.
constexpr auto json_layout(std::type_identity<RescanSummary>) {
  using R = RescanSummary;
  return json_record<R>("RescanSummary", json_field("added", &R::added), json_field("modified", &R::modified),
                        json_field("removed", &R::removed), json_field("unchanged", &R::unchanged),
                        json_field("kept", &R::kept));
}

// The one comparison of the env files a scan found (`scanned`, in scan
// order) with those stored (`stored`, any order, each path once), as the
// RescanSummary above describes it. A stored file without a known hash thus
// counts as modified when a file stands at its path, and as no change when
// none does.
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
// the folders of the env files found and stored (write_leftovers.h). A
// stored file never read from disk with no file at its path is kept with its
// entries; one whose path a file with other entries now holds is kept under
// a new path (persist_scan) and listed in `kept`. NotFound "project" for an unknown id; a failed scan (for a
// vanished root "project path is not a folder") fails before anything is
// written. Runs in one immediate transaction taken before the folder is
// walked, so a failure anywhere leaves the project as it was and no edit of
// another process can come between the walk and the storing; the walk is
// therefore made under the database lock, which the caller holds. Must not
// be called inside a transaction.
Result<RescanSummary> rescan_project(Connection& connection, const SecretBuffer& key,
                                     std::string_view project_id);

// What the workspace stored of one project for comparing it with its folder.
struct StoredProjectFiles {
  std::string project_id;
  std::string root_path;
  // In byte order of the path.
  std::vector<StoredEnvFile> files;
  // The latest updated_at of the project's env files: every write of one
  // sets it, so an edit that a second one undid still tells the lists apart.
  std::string last_stored_at;

  bool operator==(const StoredProjectFiles&) const = default;
};

// The ids of every stored project, in byte order. The caller holds the
// database lock.
Result<std::vector<std::string>> stored_project_ids(Connection& connection);

// The project's stored root and env files; NotFound "project" when no
// project has the id. The caller holds the database lock.
Result<StoredProjectFiles> load_stored_project(Connection& connection, std::string_view project_id);

// The rescan for a walk made without the database lock: stores `files`, a
// scan of `walked.root_path` begun after `walked` was read, as rescan_project
// stores its own scan (leftovers, scan, snapshot "Project rescan"), in one
// immediate transaction, provided the project's root and stored files are
// still `walked`. When they are not (an edit, an import or another rescan
// stored since), nothing is written and the answer is none: the walk may
// predate what was stored, so whoever walked compares again. NotFound
// "project" when the project is gone. Walks nothing: the caller holds the
// database lock for no more than the storing. Must not be called inside a
// transaction.
Result<std::optional<RescanSummary>> rescan_from_walk(Connection& connection, const SecretBuffer& key,
                                                      const StoredProjectFiles& walked,
                                                      const std::vector<ScannedEnvFile>& files);

// Deletes the project; the schema's cascades take its env files, entries,
// parse issues, findings, scan events and snapshots with it. NotFound
// "project" when no row was deleted. The caller holds the database lock.
Status delete_project(Connection& connection, std::string_view project_id);

}  // namespace keyloft
