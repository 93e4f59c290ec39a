#include "modules/projects/rescan.h"

#include <map>
#include <set>
#include <utility>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/projects/write_leftovers.h"
#include "modules/snapshots/snapshots.h"

namespace keyloft {

namespace {

Result<std::string> stored_root(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT root_path FROM projects WHERE id = ?1"));
  query.bind(1, project_id);
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return AppError::not_found("project");
  return query.text(0);
}

// The stored files of the project, in byte order of the path.
Result<std::vector<StoredEnvFile>> stored_files(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT relative_path, file_hash FROM env_files "
                                                          "WHERE project_id = ?1 ORDER BY relative_path"));
  query.bind(1, project_id);
  std::vector<StoredEnvFile> files;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string path, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string hash, query.text(1));
    files.push_back({std::move(path), std::move(hash)});
  }
  return files;
}

}  // namespace

RescanSummary classify_env_files(const std::vector<ScannedEnvFile>& scanned,
                                 const std::vector<StoredEnvFile>& stored) {
  std::map<std::string_view, std::string_view> stored_hashes;
  for (const StoredEnvFile& file : stored) stored_hashes.emplace(file.relative_path, file.file_hash);
  RescanSummary summary;
  std::set<std::string_view> seen;
  for (const ScannedEnvFile& file : scanned) {
    seen.insert(file.relative_path);
    const auto found = stored_hashes.find(file.relative_path);
    if (found == stored_hashes.end()) {
      summary.added.push_back(file.relative_path);
    } else if (found->second != file.file_hash) {
      summary.modified.push_back(file.relative_path);
    } else {
      summary.unchanged.push_back(file.relative_path);
    }
  }
  for (const auto& [path, hash] : stored_hashes) {
    // A file never read from disk is not gone from it: a bundle brought it
    // to a folder that was checked out without it.
    if (!seen.contains(path) && !hash.empty()) summary.removed.emplace_back(path);
  }
  return summary;
}

Result<RescanSummary> compare_project_folder(const std::filesystem::path& root,
                                             const std::vector<StoredEnvFile>& stored,
                                             const std::atomic<bool>* stop) {
  KL_ASSIGN_OR_RETURN(std::vector<ScannedEnvFile> scanned, scan_project_file_hashes(root, stop));
  return classify_env_files(scanned, stored);
}

namespace {

// What every rescan writes once it holds a scan and the files stored when
// the scan was made: inside the caller's transaction.
Result<RescanSummary> store_rescan(Connection& connection, const SecretBuffer& key,
                                   std::string_view project_id, const std::string& root_path,
                                   const std::vector<StoredEnvFile>& stored,
                                   const std::vector<ScannedEnvFile>& files) {
  RescanSummary summary = classify_env_files(files, stored);
  // Beside the files stored before the scan too: a write killed there
  // leaves its temporary file even when the env file is gone since.
  std::vector<std::string> env_files;
  env_files.reserve(files.size() + stored.size());
  for (const ScannedEnvFile& file : files) env_files.push_back(file.relative_path);
  for (const StoredEnvFile& file : stored) env_files.push_back(file.relative_path);
  remove_write_leftovers(root_path, env_files);
  KL_ASSIGN_OR_RETURN(summary.kept, persist_scan(connection, key, root_path, project_id, files));
  KL_TRY(create_version_snapshot(connection, key, project_id, std::nullopt, kReasonProjectRescan));
  return summary;
}

}  // namespace

Result<RescanSummary> rescan_project(Connection& connection, const SecretBuffer& key,
                                     std::string_view project_id) {
  RescanSummary summary;
  // The write lock comes before the folder is read: an edit another process
  // makes in the meantime then lands after this rescan instead of being
  // overwritten by the older reading.
  KL_TRY(connection.with_immediate_transaction([&]() -> Status {
    KL_ASSIGN_OR_RETURN(std::string root_path, stored_root(connection, project_id));
    KL_ASSIGN_OR_RETURN(std::vector<ScannedEnvFile> files, scan_project_folder(root_path));
    KL_ASSIGN_OR_RETURN(std::vector<StoredEnvFile> stored, stored_files(connection, project_id));
    KL_ASSIGN_OR_RETURN(summary, store_rescan(connection, key, project_id, root_path, stored, files));
    return {};
  }));
  return summary;
}

Result<std::vector<std::string>> stored_project_ids(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT id FROM projects ORDER BY id"));
  std::vector<std::string> ids;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string id, query.text(0));
    ids.push_back(std::move(id));
  }
  return ids;
}

Result<StoredProjectFiles> load_stored_project(Connection& connection, std::string_view project_id) {
  StoredProjectFiles project;
  project.project_id = std::string(project_id);
  KL_ASSIGN_OR_RETURN(project.root_path, stored_root(connection, project_id));
  KL_ASSIGN_OR_RETURN(project.files, stored_files(connection, project_id));
  KL_ASSIGN_OR_RETURN(Statement latest,
                      connection.prepare("SELECT coalesce(max(updated_at), '') FROM env_files "
                                         "WHERE project_id = ?1"));
  latest.bind(1, project_id);
  KL_ASSIGN_OR_RETURN(const bool row, latest.step());
  if (row) {
    KL_ASSIGN_OR_RETURN(project.last_stored_at, latest.text(0));
  }
  return project;
}

Result<std::optional<RescanSummary>> rescan_from_walk(Connection& connection, const SecretBuffer& key,
                                                      const StoredProjectFiles& walked,
                                                      const std::vector<ScannedEnvFile>& files) {
  std::optional<RescanSummary> summary;
  // The stored files are read again inside the write lock: what another
  // process stores after this check waits for the transaction, and what was
  // stored before it shows as a difference. Every write of an env file
  // stores the file's new hash, so an edit that the walk may predate shows.
  KL_TRY(connection.with_immediate_transaction([&]() -> Status {
    KL_ASSIGN_OR_RETURN(StoredProjectFiles stored, load_stored_project(connection, walked.project_id));
    if (stored != walked) return {};
    KL_ASSIGN_OR_RETURN(
        summary, store_rescan(connection, key, walked.project_id, walked.root_path, walked.files, files));
    return {};
  }));
  return summary;
}

Status delete_project(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement remove, connection.prepare("DELETE FROM projects WHERE id = ?1"));
  remove.bind(1, project_id);
  KL_TRY(remove.run());
  if (connection.changes() == 0) return AppError::not_found("project");
  return {};
}

}  // namespace keyloft
