// Acting on a stored project as a whole: a rescan brings the stored project
// in line with its folder and tells which env files were added, modified,
// removed or left unchanged; a delete removes the project and everything
// stored for it (the files on disk are never touched).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class AppState;
class Connection;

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

  bool operator==(const RescanSummary&) const = default;
};

// {"added","modified","removed","unchanged"}.
void to_json(nlohmann::ordered_json& json, const RescanSummary& summary);

// Scans the project's stored root again, stores the scan and records the
// snapshot "Project rescan" (on every successful rescan, also when nothing
// changed); on the way it removes the writer's leftover temporary files from
// the folders of the env files found and stored (write_leftovers.h). NotFound "project" for an unknown id; a
// failed scan (for a vanished root "project path is not a folder") fails before anything is written. Runs in
// one immediate transaction taken before the folder is read, so a failure anywhere leaves the project as it
// was. Must not be called inside a transaction. The caller holds the database lock.
Result<RescanSummary> rescan_project(Connection& connection, const SecretBuffer& key,
                                     std::string_view project_id);

// Deletes the project; the schema's cascades take its env files, entries,
// parse issues, findings, scan events and snapshots with it. NotFound
// "project" when no row was deleted. The caller holds the database lock.
Status delete_project(Connection& connection, std::string_view project_id);

}  // namespace keyloft
