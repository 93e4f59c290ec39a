#include "modules/variables/service/new_env_files.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/projects/write_leftovers.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/env_path_check.h"
#include "platform/atomic_file.h"
#include "platform/file_status.h"
#include "platform/made_folders.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

bool something_exists_at(const std::string& path) {
  return file_status(path).found();
}

// The nearest folder of `folder` or above it that exists (links followed).
Result<std::string> nearest_existing_folder(std::string folder) {
  while (true) {
    const FileStatus status = file_status(folder);
    if (status.found()) return folder;
    const int error = status.error;
    const std::string above = parent_folder(folder);
    if ((error != ENOENT && error != ENOTDIR) || above == folder) return io_error_from_errno(error);
    folder = above;
  }
}

// Creates the missing folders of `folder` and adds them to `made`. What
// already exists must resolve inside the project first, so no folder is ever
// made through a link that leads out; the finished folder is checked again,
// as it is what the file will be created in.
Status prepare_folder_inside_project(const std::string& root_path, const std::string& folder,
                                     std::vector<std::string>& made) {
  KL_ASSIGN_OR_RETURN(const std::string existing, nearest_existing_folder(folder));
  KL_TRY(ensure_folder_inside_project(root_path, existing));
  KL_ASSIGN_OR_RETURN(made, make_missing_folders(folder));
  return ensure_folder_inside_project(root_path, folder);
}

// `relative_path` as stored paths are written: its "." and empty components
// dropped.
std::string stored_form(std::string_view relative_path) {
  std::string stored;
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string_view::npos) end = relative_path.size();
    const std::string_view component = relative_path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!stored.empty()) stored.push_back('/');
      stored.append(component);
    }
    start = end + 1;
  }
  return stored;
}

// The file a checked relative path names on disk: "config/.env/." is the
// file config/.env, and no folder is ever made for the final name.
std::string target_path_on_disk(std::string_view root_path, std::string_view relative_path) {
  return join_path(root_path, stored_form(relative_path));
}

struct NewFilePlan {
  EnvFileLocation source;
  std::string relative_path;
  std::string target_path;
  // The project already stores a file at the target that was never on disk
  // (a bundle brought it): its values live only in the workspace, and a new
  // file there would replace them.
  bool target_held_by_workspace = false;
};

Result<bool> holds_unread_file_at(Connection& connection, std::string_view project_id,
                                  std::string_view relative_path) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT 1 FROM env_files WHERE project_id = ?1 AND "
                                                          "relative_path = ?2 AND file_hash = ''"));
  query.bind(1, project_id).bind(2, stored_form(relative_path));
  return query.step();
}

// The steps every new file shares before its content is known: the source,
// the target path's rule, the guard on the source. Answers the source's bytes.
Result<NewFilePlan> plan_new_file(Connection& connection, std::string_view source_env_file_id,
                                  std::string_view target_relative_path, std::string& source_bytes) {
  NewFilePlan plan;
  KL_ASSIGN_OR_RETURN(plan.source, load_env_file_location(connection, source_env_file_id));
  KL_ASSIGN_OR_RETURN(plan.relative_path, validate_target_relative_path(target_relative_path));
  plan.target_path = target_path_on_disk(plan.source.root_path, plan.relative_path);
  KL_ASSIGN_OR_RETURN(plan.target_held_by_workspace,
                      holds_unread_file_at(connection, plan.source.project_id, plan.relative_path));
  KL_ASSIGN_OR_RETURN(source_bytes, ensure_file_unchanged(plan.source.root_path, plan.source.relative_path,
                                                          plan.source.file_hash));
  return plan;
}

enum class FilledReason { Created, Exported };

// From the example and the redacted export: the same steps, another reason.
Result<ProjectDetail> create_from_stored_keys(Connection& connection, const SecretBuffer& key,
                                              std::string_view source_env_file_id,
                                              std::string_view target_relative_path,
                                              std::string_view value_mode, FilledReason reason_kind) {
  KL_ASSIGN_OR_RETURN(const std::string fill_value, parse_value_mode(value_mode));
  std::string source_bytes;
  WipeOnExit wipe_source(source_bytes);
  KL_ASSIGN_OR_RETURN(const NewFilePlan plan,
                      plan_new_file(connection, source_env_file_id, target_relative_path, source_bytes));
  KL_ASSIGN_OR_RETURN(const std::vector<KeyLineRow> rows, key_lines_of_file(connection, source_env_file_id));
  KL_ASSIGN_OR_RETURN(const std::string content, render_env_lines(rows, fill_value));
  if (plan.target_held_by_workspace || something_exists_at(plan.target_path)) {
    return target_exists_error(plan.relative_path);
  }
  const std::string reason = reason_kind == FilledReason::Created
                                 ? reason_created_from(plan.relative_path, plan.source.relative_path)
                                 : reason_exported_from(plan.relative_path, plan.source.relative_path);
  return write_new_env_file(connection, key, plan.source.project_id, plan.source.root_path, plan.target_path,
                            plan.relative_path, content, reason);
}

}  // namespace

Result<std::string> parse_value_mode(std::string_view value_mode) {
  const std::string_view mode = trim_white_space(value_mode);
  if (mode == "placeholder") return std::string(kPlaceholderFillValue);
  if (mode == "empty" || mode.empty()) return std::string();
  return AppError::message(std::string(kInvalidValueMode));
}

Result<std::vector<KeyLineRow>> key_lines_of_file(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT key_name, line_number FROM env_entries WHERE env_file_id = ?1 "
                         "ORDER BY line_number, key_name"));
  query.bind(1, env_file_id);
  std::vector<KeyLineRow> rows;
  while (true) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    KeyLineRow line;
    KL_ASSIGN_OR_RETURN(line.key_name, query.text(0));
    KL_ASSIGN_OR_RETURN(line.line_number, query.integer(1));
    rows.push_back(std::move(line));
  }
  return rows;
}

Result<std::string> render_env_lines(const std::vector<KeyLineRow>& rows, std::string_view fill_value) {
  std::string text;
  for (const KeyLineRow& row : rows) {
    KL_ASSIGN_OR_RETURN(const std::string line, env_line_for_value(row.key_name, fill_value));
    text.append(line).append("\n");
  }
  return text;
}

AppError target_exists_error(std::string_view relative_path) {
  std::string text(relative_path);
  text.append(" already exists; choose a new env file path");
  return AppError::message(std::move(text));
}

Result<ProjectDetail> rescan_after_write(Connection& connection, const SecretBuffer& key,
                                         std::string_view project_id, std::string_view root_path,
                                         std::string_view reason) {
  KL_ASSIGN_OR_RETURN(std::vector<ScannedEnvFile> files,
                      scan_project_folder(std::filesystem::path(std::string(root_path))));
  // The scan holds every plain value of the project.
  WipeOnExit wipe_scan(files);
  remove_write_leftovers(std::string(root_path), files);
  KL_ASSIGN_OR_RETURN(std::vector<KeptEnvFile> kept,
                      persist_scan(connection, key, root_path, project_id, files));
  KL_TRY(create_version_snapshot(connection, key, project_id, std::nullopt, reason));
  KL_ASSIGN_OR_RETURN(ProjectDetail detail, load_project_detail(connection, project_id));
  detail.kept = std::move(kept);
  return detail;
}

Result<ProjectDetail> write_new_env_file(Connection& connection, const SecretBuffer& key,
                                         std::string_view project_id, std::string_view root_path,
                                         const std::string& target_path, std::string_view relative_path,
                                         std::string_view content, std::string_view reason) {
  const std::string root(root_path);
  std::optional<ProjectDetail> detail;
  std::vector<std::string> made_folders;
  bool created = false;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    KL_TRY(prepare_folder_inside_project(root, parent_folder(target_path), made_folders));
    KL_ASSIGN_OR_RETURN(const CreateNewOutcome made, create_new_file(target_path, content));
    if (made == CreateNewOutcome::AlreadyExists) return target_exists_error(relative_path);
    created = true;
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded,
                        rescan_after_write(connection, key, project_id, root_path, reason));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // Also after a failed COMMIT: the database holds nothing of the file, so
    // neither may the project's folder, nor the folders made for the file. A
    // failure to remove them changes nothing of the reply.
    if (created) (void)remove_file(target_path);
    remove_made_folders(made_folders);
    return outcome.error();
  }
  return std::move(*detail);
}

Result<ProjectDetail> create_env_file_from_existing(Connection& connection, const SecretBuffer& key,
                                                    const CreateEnvFileFromExistingRequest& request) {
  std::string content;
  WipeOnExit wipe_content(content);
  KL_ASSIGN_OR_RETURN(const NewFilePlan plan, plan_new_file(connection, request.source_env_file_id,
                                                            request.target_relative_path, content));
  if (plan.target_held_by_workspace || something_exists_at(plan.target_path)) {
    return target_exists_error(plan.relative_path);
  }
  return write_new_env_file(connection, key, plan.source.project_id, plan.source.root_path, plan.target_path,
                            plan.relative_path, content,
                            reason_created_from(plan.relative_path, plan.source.relative_path));
}

Result<ProjectDetail> create_env_file_from_example(Connection& connection, const SecretBuffer& key,
                                                   const CreateEnvFileFromExampleRequest& request) {
  return create_from_stored_keys(connection, key, request.example_env_file_id, request.target_relative_path,
                                 request.value_mode, FilledReason::Created);
}

Result<ProjectDetail> export_redacted_env_file(Connection& connection, const SecretBuffer& key,
                                               const ExportRedactedEnvFileRequest& request) {
  return create_from_stored_keys(connection, key, request.source_env_file_id, request.target_relative_path,
                                 request.value_mode, FilledReason::Exported);
}

}  // namespace keyloft
