#include "modules/variables/service/findings_after_write.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/env_path_check.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"
#include "shared/secret_buffer.h"

namespace keyloft {

namespace {

// The parsed text of the stored file, or none where a scan would find no file.
std::optional<ParsedEnvFile> parse_file_as_scanned(std::string_view root_path,
                                                   std::string_view relative_path) {
  Result<std::string> path = env_file_path_in_project(root_path, relative_path);
  if (!path.ok()) return std::nullopt;
  const FileStatus status = file_status(path.value());
  if (!status.is_regular_file() || status.size > kMaxReadableFileBytes) return std::nullopt;
  Result<std::string> text = read_file_utf8(path.value());
  if (!text.ok()) return std::nullopt;
  std::string content = std::move(text).value();
  WipeOnExit wipe_content(content);
  return parse_env_text(content);
}

}  // namespace

Status refresh_project_findings(Connection& connection, std::string_view project_id, CreatedEnvFile created) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT f.relative_path, f.id, p.root_path "
                                         "FROM env_files f JOIN projects p ON p.id = f.project_id "
                                         "WHERE f.project_id = ?1 ORDER BY f.relative_path"));
  query.bind(1, project_id);

  std::string root_path;
  std::vector<ScannedEnvFile> files;
  // The parsed files hold every plain value of the project.
  WipeOnExit wipe_files(files);
  StoredFileIds file_ids;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string relative_path, query.text(0));
    KL_ASSIGN_OR_RETURN(std::string id, query.text(1));
    KL_ASSIGN_OR_RETURN(root_path, query.text(2));
    std::optional<ParsedEnvFile> parsed = parse_file_as_scanned(root_path, relative_path);
    if (!parsed) continue;
    ScannedEnvFile file;
    file.relative_path = relative_path;
    file.parsed = std::move(*parsed);
    files.push_back(std::move(file));
    file_ids.insert_or_assign(std::move(relative_path), std::move(id));
  }

  const std::string now = now_rfc3339();
  KL_TRY(replace_health_findings(connection, project_id, files, file_ids, now));
  // Without a stored file there is no root to read, and no finding to store.
  if (created == CreatedEnvFile::Yes && !root_path.empty()) {
    KL_TRY(replace_git_findings(connection, project_id, root_path, files, file_ids, now));
  }
  return {};
}

}  // namespace keyloft
