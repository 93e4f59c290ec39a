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

// Stored relative path -> stored hash, in byte order of the path.
Result<std::map<std::string, std::string>> stored_hashes(Connection& connection,
                                                         std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT relative_path, file_hash FROM env_files WHERE project_id = ?1"));
  query.bind(1, project_id);
  std::map<std::string, std::string> hashes;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string path, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string hash, query.text(1));
    hashes.insert_or_assign(std::move(path), std::move(hash));
  }
  return hashes;
}

RescanSummary classify(const std::vector<ScannedEnvFile>& files,
                       const std::map<std::string, std::string>& stored) {
  RescanSummary summary;
  std::set<std::string_view> seen;
  for (const ScannedEnvFile& file : files) {
    seen.insert(file.relative_path);
    const auto found = stored.find(file.relative_path);
    if (found == stored.end()) {
      summary.added.push_back(file.relative_path);
    } else if (found->second != file.file_hash) {
      summary.modified.push_back(file.relative_path);
    } else {
      summary.unchanged.push_back(file.relative_path);
    }
  }
  for (const auto& [path, hash] : stored) {
    if (!seen.contains(path)) summary.removed.push_back(path);
  }
  return summary;
}

}  // namespace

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
    KL_ASSIGN_OR_RETURN(auto stored, stored_hashes(connection, project_id));
    summary = classify(files, stored);
    // Beside the files stored before the scan too: a write killed there
    // leaves its temporary file even when the env file is gone since.
    std::vector<std::string> env_files;
    env_files.reserve(files.size() + stored.size());
    for (const ScannedEnvFile& file : files) env_files.push_back(file.relative_path);
    for (const auto& [path, hash] : stored) env_files.push_back(path);
    remove_write_leftovers(root_path, env_files);
    KL_TRY(persist_scan(connection, key, root_path, project_id, files));
    return create_version_snapshot(connection, key, project_id, std::nullopt, kReasonProjectRescan);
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
