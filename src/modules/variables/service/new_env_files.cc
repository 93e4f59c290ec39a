#include "modules/variables/service/new_env_files.h"

#include <filesystem>
#include <functional>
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
#include "platform/paths.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

bool something_exists_at(const std::string& path) {
  return file_status(path).found();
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

// Makes what a new file holds into `content`, from the source's bytes as read
// under the guard (which it may take); a refusal here comes before the
// target's checks.
using ContentOfNewFile = std::function<Status(std::string& source_bytes, std::string& content)>;
// The reason of the snapshot that takes the new file in.
using ReasonOfNewFile = std::function<std::string(const NewFilePlan& plan)>;

// Plans the new file, makes its content and checks its target, then creates
// the file and rescans the project, all inside one "BEGIN IMMEDIATE" ...
// "COMMIT": the source and the rows read are the ones the write lock holds,
// so an edit another process committed before it is met by the guard or in
// the content, and a file another process created at the target is seen.
// Missing folders are created only below a folder that resolves inside the
// project, and the file's folder must resolve inside it afterwards, so a
// linked folder cannot lead out. Anything already at the path, a dangling
// link included, is target_exists_error. A failure once folders were made or
// the file exists (the folder check, the rescan, its snapshot, the detail,
// COMMIT) rolls the database back and removes the file and the folders made
// for it, deepest first; folders that were there before stay.
Result<ProjectDetail> write_new_env_file(Connection& connection, const SecretBuffer& key,
                                         std::string_view source_env_file_id,
                                         std::string_view target_relative_path,
                                         const ContentOfNewFile& content_of,
                                         const ReasonOfNewFile& reason_of) {
  std::string source_bytes;
  WipeOnExit wipe_source(source_bytes);
  std::string content;
  WipeOnExit wipe_content(content);
  NewFilePlan plan;
  std::optional<ProjectDetail> detail;
  std::vector<std::string> made_folders;
  bool created = false;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    KL_ASSIGN_OR_RETURN(plan,
                        plan_new_file(connection, source_env_file_id, target_relative_path, source_bytes));
    KL_TRY(content_of(source_bytes, content));
    if (plan.target_held_by_workspace || something_exists_at(plan.target_path)) {
      return target_exists_error(plan.relative_path);
    }
    KL_TRY(
        prepare_folder_inside_project(plan.source.root_path, parent_folder(plan.target_path), made_folders));
    KL_ASSIGN_OR_RETURN(const CreateNewOutcome made, create_new_file(plan.target_path, content));
    if (made == CreateNewOutcome::AlreadyExists) return target_exists_error(plan.relative_path);
    created = true;
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, rescan_after_write(connection, key, plan.source.project_id,
                                                                 plan.source.root_path, reason_of(plan)));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // Also after a failed COMMIT: the database holds nothing of the file, so
    // neither may the project's folder, nor the folders made for the file. A
    // failure to remove them changes nothing of the reply.
    if (created) (void)remove_file(plan.target_path);
    remove_made_folders(made_folders);
    return outcome.error();
  }
  return std::move(*detail);
}

enum class FilledReason { Created, Exported };

// From the example and the redacted export: the same steps, another reason.
Result<ProjectDetail> create_from_stored_keys(Connection& connection, const SecretBuffer& key,
                                              std::string_view source_env_file_id,
                                              std::string_view target_relative_path,
                                              std::string_view value_mode, FilledReason reason_kind) {
  KL_ASSIGN_OR_RETURN(const std::string fill_value, parse_value_mode(value_mode));
  const ContentOfNewFile content_of = [&](std::string&, std::string& content) -> Status {
    KL_ASSIGN_OR_RETURN(const std::vector<KeyLineRow> rows,
                        key_lines_of_file(connection, source_env_file_id));
    KL_ASSIGN_OR_RETURN(content, render_env_lines(rows, fill_value));
    return {};
  };
  const ReasonOfNewFile reason_of = [&](const NewFilePlan& plan) {
    return reason_kind == FilledReason::Created
               ? reason_created_from(plan.relative_path, plan.source.relative_path)
               : reason_exported_from(plan.relative_path, plan.source.relative_path);
  };
  return write_new_env_file(connection, key, source_env_file_id, target_relative_path, content_of, reason_of);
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

Result<ProjectDetail> create_env_file_from_existing(Connection& connection, const SecretBuffer& key,
                                                    const CreateEnvFileFromExistingRequest& request) {
  // A byte-for-byte copy: the content is the source's bytes as read.
  const ContentOfNewFile content_of = [](std::string& source_bytes, std::string& content) -> Status {
    content.swap(source_bytes);
    return {};
  };
  const ReasonOfNewFile reason_of = [](const NewFilePlan& plan) {
    return reason_created_from(plan.relative_path, plan.source.relative_path);
  };
  return write_new_env_file(connection, key, request.source_env_file_id, request.target_relative_path,
                            content_of, reason_of);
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
