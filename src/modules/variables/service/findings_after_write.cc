/*
 * Rebuilds a project's stored findings from its env files as they are on disk. Both entry points
 * first read each file the database lists for the project into one in-memory set, then replace the
 * findings from that set. The variant for a single written file also stores that file from the
 * same set, before the findings, so its entries and the findings come from one reading. An error
 * returned by a storing step ends the call at once, leaving the later steps undone.
 */
#include "modules/variables/service/findings_after_write.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/variables/service/env_lines.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// The project's stored files that a scan would find, as it reads them.
struct FilesAsScanned {
  std::string root_path;
  std::vector<ScannedEnvFile> files;
  // Looked up by relative path; gains an id only for a file that was also added to `files`.
  StoredFileIds file_ids;
};

// Fills `read`, whose caller wipes its files: they hold every plain value of
// the project.
Status read_files_as_scanned(Connection& connection, std::string_view project_id, FilesAsScanned& read) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT f.relative_path, f.id, p.root_path "
                                         "FROM env_files f JOIN projects p ON p.id = f.project_id "
                                         "WHERE f.project_id = ?1 ORDER BY f.relative_path"));
  query.bind(1, project_id);
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string relative_path, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string id, query.text(1));
    // The join repeats the project's root on every row, so it is set even if each file is then
    // skipped, and stays empty only when no row came.
    KL_ASSIGN_OR_RETURN(read.root_path, query.text(2));
    Result<std::optional<ScannedEnvFile>> file =
        scan_env_file(std::filesystem::path(read.root_path), relative_path);
    // One unreadable file does not end the loop: with three rows and the second failing, the first
    // and third are still collected.
    if (!file.ok() || !file.value()) continue;
    read.files.push_back(std::move(*file.value()));
    read.file_ids.insert_or_assign(std::move(relative_path), std::move(id));
  }
  return {};
}

Status store_findings(Connection& connection, std::string_view project_id, const FilesAsScanned& read,
                      CreatedEnvFile created, std::string_view now) {
  KL_TRY(replace_health_findings(connection, project_id, read.files, read.file_ids, now));
  // Without a stored file there is no root to read, and no finding to store.
  if (created == CreatedEnvFile::Yes && !read.root_path.empty()) {
    KL_TRY(replace_git_findings(connection, project_id, read.root_path, read.files, read.file_ids, now));
  }
  return {};
}

}  // namespace

Status refresh_project_findings(Connection& connection, std::string_view project_id, CreatedEnvFile created) {
  FilesAsScanned read;
  // Declared after `read`, so it is destroyed first, while the files still exist, and before the
  // reading, so an early error return is covered too.
  WipeOnExit wipe_files(read.files);
  KL_TRY(read_files_as_scanned(connection, project_id, read));
  return store_findings(connection, project_id, read, created, now_rfc3339());
}

Status refresh_after_write(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                           std::string_view env_file_id, std::string_view now, CreatedEnvFile created) {
  FilesAsScanned read;
  WipeOnExit wipe_files(read.files);
  KL_TRY(read_files_as_scanned(connection, project_id, read));
  for (const ScannedEnvFile& file : read.files) {
    const auto id = read.file_ids.find(file.relative_path);
    // Only the written file is stored again; if it was skipped in the reading, nothing matches and
    // just the findings are replaced.
    if (id == read.file_ids.end() || id->second != env_file_id) continue;
    KL_TRY(store_scanned_file(connection, key, project_id, id->second, file, now));
  }
  return store_findings(connection, project_id, read, created, now);
}

}  // namespace keyloft
