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
    if (!seen.contains(path)) summary.removed.emplace_back(path);
  }
  return summary;
}

Result<RescanSummary> compare_project_folder(const std::filesystem::path& root,
                                             const std::vector<StoredEnvFile>& stored,
                                             const std::atomic<bool>* stop) {
  KL_ASSIGN_OR_RETURN(std::vector<ScannedEnvFile> scanned, scan_project_file_hashes(root, stop));
  return classify_env_files(scanned, stored);
}

void to_json(nlohmann::ordered_json& json, const RescanSummary& summary) {
  json = nlohmann::ordered_json{{"added", summary.added},
                                {"modified", summary.modified},
                                {"removed", summary.removed},
                                {"unchanged", summary.unchanged}};
}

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
    summary = classify_env_files(files, stored);
    // Beside the files stored before the scan too: a write killed there
    // leaves its temporary file even when the env file is gone since.
    std::vector<std::string> env_files;
    env_files.reserve(files.size() + stored.size());
    for (const ScannedEnvFile& file : files) env_files.push_back(file.relative_path);
    for (const StoredEnvFile& file : stored) env_files.push_back(file.relative_path);
    remove_write_leftovers(root_path, env_files);
    KL_TRY(persist_scan(connection, key, root_path, project_id, files));
    return create_version_snapshot(connection, key, project_id, std::nullopt, kReasonProjectRescan);
  }));
  return summary;
}

Result<std::vector<StoredProjectFiles>> load_stored_project_files(Connection& connection) {
  std::vector<StoredProjectFiles> projects;
  {
    KL_ASSIGN_OR_RETURN(Statement query,
                        connection.prepare("SELECT id, root_path FROM projects ORDER BY id"));
    while (true) {
      KL_ASSIGN_OR_RETURN(bool row, query.step());
      if (!row) break;
      StoredProjectFiles project;
      KL_ASSIGN_OR_RETURN(project.project_id, query.text(0));
      KL_ASSIGN_OR_RETURN(project.root_path, query.text(1));
      projects.push_back(std::move(project));
    }
  }
  for (StoredProjectFiles& project : projects) {
    KL_ASSIGN_OR_RETURN(project.files, stored_files(connection, project.project_id));
  }
  return projects;
}

Status delete_project(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement remove, connection.prepare("DELETE FROM projects WHERE id = ?1"));
  remove.bind(1, project_id);
  KL_TRY(remove.run());
  if (connection.changes() == 0) return AppError::not_found("project");
  return {};
}

}  // namespace keyloft
