/*
 * Takes a chosen path to a stored project in three stages: the path is made canonical and checked
 * for its kind, its root is looked up in the projects table, and only an unknown root is scanned
 * and stored, inside one transaction. The canonical root text is the link between the stages,
 * since lookup and storing both use it as it stands. The command that also creates or unlocks the
 * workspace runs the same stages under the database lock, after the key is stored and before the
 * device is trusted.
 */
#include "modules/projects/import.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/projects/write_leftovers.h"
#include "modules/snapshots/snapshots.h"
#include "modules/workspace/workspace.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shared/app_state.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"
#include "shared/json/json_record_writer.h"
#include "shared/utf8.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;

AppError non_utf8_path() {
  return AppError::message(std::string(kNonUtf8PathText));
}

// The canonical form of `path` after trimming: absolute, every link followed,
// no "." or ".." left. The system's failure (nothing there, no access) is the
// Io error of it.
Result<std::string> canonical_path(std::string_view path) {
  // Trimming comes first so that blanks around a pasted path don't count as part of its name. The
  // NUL test must come before the path is resolved, because system calls read a path only up to
  // its first NUL and would look at a shorter one.
  const std::string trimmed(trim_white_space(path));
  KL_TRY(ensure_no_nul_in_path(trimmed));
  return resolve_path(trimmed);
}

// The folder serves as both target and root, and the focus stays empty because no single file was
// chosen.
Result<PreparedImportTarget> folder_target(std::string canonical) {
  if (!file_status(canonical).is_folder()) return AppError::message("import target must be a project folder");
  if (!is_valid_utf8(canonical)) return non_utf8_path();
  PreparedImportTarget prepared;
  prepared.root_path = canonical;
  prepared.target = ImportTarget{std::move(canonical), ImportTargetKind::Folder};
  return prepared;
}

Result<PreparedImportTarget> env_file_target(std::string canonical) {
  // Only a regular file is an env file: a pipe or device named like one
  // could block the scan or yield endless text.
  const FileStatus info = file_status(canonical);
  if (!info.is_regular_file()) return AppError::message("import target must be an .env file");

  const std::size_t slash = canonical.rfind('/');
  // The name is a view into `canonical`, so it is valid only as long as that string is neither
  // changed nor moved from.
  const std::string_view name = slash == std::string::npos ? std::string_view(canonical)
                                                           : std::string_view(canonical).substr(slash + 1);
  if (name.empty() || !is_valid_utf8(name)) return AppError::message("invalid file name");
  if (!is_env_file_name(name)) {
    return AppError::message("selected file must be named .env, .env.example, or .env.<mode>");
  }
  if (slash == std::string::npos) return AppError::message("env file has no parent folder");
  // A file directly under the top folder needs its own case: for "/.env" the slash is at 0 and the
  // text before it is empty, so the parent is set to "/". For "/home/a/.env" the parent is
  // "/home/a".
  std::string parent = slash == 0 ? std::string("/") : canonical.substr(0, slash);
  if (!is_valid_utf8(parent) || !is_valid_utf8(canonical)) return non_utf8_path();
  // The scan would pass it over, and the import would then hold everything
  // but the file that was chosen.
  if (info.size > kMaxReadableFileBytes) return file_too_large_error();

  PreparedImportTarget prepared;
  // Copied while `canonical` is still whole, since the assignment to `target` below moves that
  // string away.
  prepared.focus_relative_path = std::string(name);
  prepared.root_path = std::move(parent);
  prepared.target = ImportTarget{std::move(canonical), ImportTargetKind::EnvFile};
  return prepared;
}

}  // namespace

std::string_view import_target_kind_name(ImportTargetKind kind) {
  switch (kind) {
    case ImportTargetKind::Folder: return "folder";
    case ImportTargetKind::EnvFile: return "env_file";
    case ImportTargetKind::Auto: return "auto";
  }
  // Reached only by a value outside the three enumerators, as every case above returns.
  return "auto";
}

Result<ImportTarget> parse_import_target(std::string_view json_text) {
  return read_json_text<ImportTarget>(json_text);
}

void to_json(ordered_json& json, const PreparedImportTarget& prepared) {
  // Without a focus the member is written as null rather than left out, so a reader finds the same
  // three members for a folder and a file.
  json = ordered_json{
      {"target",
       ordered_json{{"path", prepared.target.path}, {"kind", import_target_kind_name(prepared.target.kind)}}},
      {"root_path", prepared.root_path},
      {"focus_relative_path",
       prepared.focus_relative_path ? ordered_json(*prepared.focus_relative_path) : ordered_json(nullptr)}};
}

Result<PreparedImportTarget> resolve_import_target(const ImportTarget& target) {
  // Canonicalised before the kind is looked at, so a missing path fails the
  // same way for every kind.
  KL_ASSIGN_OR_RETURN(std::string canonical, canonical_path(target.path));
  switch (target.kind) {
    case ImportTargetKind::Folder: return folder_target(std::move(canonical));
    case ImportTargetKind::EnvFile: return env_file_target(std::move(canonical));
    case ImportTargetKind::Auto:
      // A dropped path that is no folder goes through the env file checks, so a pipe or a wrongly
      // named file gets the same message as under EnvFile.
      if (file_status(canonical).is_folder()) return folder_target(std::move(canonical));
      return env_file_target(std::move(canonical));
  }
  return env_file_target(std::move(canonical));
}

Result<std::optional<std::string>> find_project_by_root(Connection& connection, std::string_view root_path) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare("SELECT id FROM projects WHERE root_path = ?1"));
  query.bind(1, root_path);
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  // No row is an ordinary answer, an empty optional; only a failing query is an error.
  if (!row) return std::optional<std::string>();
  KL_ASSIGN_OR_RETURN(std::string id, query.text(0));
  return std::optional<std::string>(std::move(id));
}

Result<ProjectDetail> import_project_folder(Connection& connection, const SecretBuffer& key,
                                            const std::string& root_path) {
  // Lives outside the lambda because the transaction body can return only a Status, so the loaded
  // detail is handed out through this variable.
  std::optional<ProjectDetail> detail;
  // The write lock is taken before the folder is read, so an edit that
  // another process makes meanwhile waits rather than being overwritten by
  // this older reading; and the scan, its snapshot and the detail are stored
  // all together or not at all.
  KL_TRY(connection.with_immediate_transaction([&]() -> Status {
    KL_ASSIGN_OR_RETURN(std::vector<ScannedEnvFile> files, scan_project_folder(root_path));
    remove_write_leftovers(root_path, files);
    // Looked up again although import_target_body has just done so: another process may have
    // stored this root before the write lock was taken. Its id is then reused, where a new one
    // would make a second project of the same folder.
    KL_ASSIGN_OR_RETURN(std::optional<std::string> stored_id, find_project_by_root(connection, root_path));
    const std::string project_id = stored_id ? std::move(*stored_id) : new_uuid_v4();
    KL_ASSIGN_OR_RETURN(std::vector<KeptEnvFile> kept,
                        persist_scan(connection, key, root_path, project_id, files));
    KL_TRY(create_version_snapshot(connection, key, project_id, std::nullopt, kReasonInitialImport));
    // Loaded after the snapshot is made, so that the detail already lists it.
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, project_id));
    detail = std::move(loaded);
    detail->kept = std::move(kept);
    return {};
  }));
  // The optional holds a value here: the body's one successful path fills it, and a failure has
  // already returned above.
  return std::move(*detail);
}

void write_import_result(JsonWriter& out, const ImportResult& result) {
  out.begin_object();
  out.key("detail");
  write_json_as(out, result.detail);
  out.key("focused_env_file_id");
  out.optional_string(result.focused_env_file_id);
  out.key("was_existing");
  out.boolean(result.was_existing);
  write_kept_member(out, result.detail.kept);
  out.end_object();
}

Result<ImportResult> import_target_body(Connection& connection, const SecretBuffer& key,
                                        const ImportTarget& target) {
  KL_ASSIGN_OR_RETURN(PreparedImportTarget prepared, resolve_import_target(target));
  KL_ASSIGN_OR_RETURN(std::optional<std::string> stored_id,
                      find_project_by_root(connection, prepared.root_path));

  ImportResult result;
  if (stored_id) {
    // A stored root is only read, so `key` goes unused on this branch and no snapshot is added.
    KL_ASSIGN_OR_RETURN(result.detail, load_project_detail(connection, *stored_id));
    result.was_existing = true;
  } else {
    KL_ASSIGN_OR_RETURN(result.detail, import_project_folder(connection, key, prepared.root_path));
  }
  if (prepared.focus_relative_path) {
    // The bare file name can be matched against relative paths because the root is that file's own
    // folder. If the stored project doesn't hold the file, the loop ends without a match and the
    // focus stays empty.
    for (const EnvFileDetail& file : result.detail.env_files) {
      if (file.relative_path == *prepared.focus_relative_path) {
        result.focused_env_file_id = file.id;
        break;
      }
    }
  }
  return result;
}

Result<ProjectDetail> import_project_path(Connection& connection, const SecretBuffer& key,
                                          std::string_view root_path) {
  KL_ASSIGN_OR_RETURN(std::string canonical, canonical_path(root_path));
  // Checked here rather than through resolve_import_target, since this command answers a file with
  // a different message.
  if (!file_status(canonical).is_folder()) return AppError::message("project path is not a folder");
  if (!is_valid_utf8(canonical)) return non_utf8_path();
  KL_ASSIGN_OR_RETURN(std::optional<std::string> stored_id, find_project_by_root(connection, canonical));
  if (stored_id) return load_project_detail(connection, *stored_id);
  return import_project_folder(connection, key, canonical);
}

Result<ImportResult> create_workspace_and_import(AppState& state, CredentialStore& credentials,
                                                 CreateWorkspaceAndImportRequest request) {
  // Tested on every workspace, new or not, and before any lock.
  KL_TRY(require_new_workspace_passphrase(request.passphrase.view()));
  // The guard stays in scope until the function returns, which meets the rule that
  // import_target_body runs with the database lock held.
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  Connection& connection = **database;
  KL_ASSIGN_OR_RETURN(SecretBuffer key, unlock_or_create_workspace(connection, request.passphrase));
  // A clone is stored because the import below still needs `key`. Storing it before the import is
  // what keeps the workspace unlocked when the import fails.
  KL_TRY(store_workspace_key(state, key.clone()));
  release_watcher_and_compare_projects(state);
  KL_ASSIGN_OR_RETURN(ImportResult result, import_target_body(connection, key, request.target));
  // Comes last so that a wrong passphrase or a failed import leaves no credential behind. A
  // failure here is returned as the command's error although the project is already stored.
  if (request.trust_device) KL_TRY(store_trusted_passphrase(credentials, request.passphrase));
  return result;
}

}  // namespace keyloft
