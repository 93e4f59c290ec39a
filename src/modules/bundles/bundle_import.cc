/*
 * Turns a sealed bundle file into project, env file and entry rows, plus one snapshot for each
 * project stored. import_bundle is the pipeline: each stage returns its error at once, so a later
 * stage sees only what the earlier ones accepted. store_bundle_payload opens the transaction,
 * prepares one ApplyStatements inside it and lends it to apply_project for project after project.
 * Those statements are shared, so each use must reset, bind and run in that order. The mode text
 * decides which project id and file ids apply_project reuses and what it deletes first.
 */
#include "modules/bundles/bundle_import.h"

#include <array>
#include <set>
#include <utility>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/env_path_check.h"
#include "modules/workspace/entry_store.h"
#include "platform/file_io.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// A mode absent from this list is refused before the comparisons further down can see it, so a new
// mode has to be added here as well as handled in apply_project.
constexpr std::array<std::string_view, 5> kBundleModes = {
    kBundleModePreview, kBundleModeReplace, kBundleModeMerge, kBundleModeNew, kBundleModeDuplicate};

// Asked twice on the way through import_bundle: before the file is read, and again in
// store_bundle_payload, which can be called on its own.
bool is_known_mode(std::string_view mode) {
  for (std::string_view known : kBundleModes) {
    if (mode == known) return true;
  }
  return false;
}

AppError unsupported_mode_error(std::string_view mode) {
  return AppError::message("unsupported bundle import mode: " + std::string(mode));
}

// Both modes get a fresh project id and a tagged root, so the upsert on root_path inserts a row
// instead of renaming the stored project.
bool stores_separate_project(std::string_view mode) {
  return mode == kBundleModeNew || mode == kBundleModeDuplicate;
}

// The statements of one import, prepared once for all its projects.
struct ApplyStatements {
  Statement find_project;
  Statement upsert_project;
  Statement delete_project_files;
  // Used for merged files only: their env_files row survives, so no foreign key clears the
  // entries.
  Statement delete_file_entries;
  Statement upsert_file;
  EnvEntryStore insert_entry;
};

// Runs before the first write of the import; a statement that fails to prepare ends it with
// nothing to undo.
Result<ApplyStatements> prepare_apply_statements(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement find_project,
                      connection.prepare("SELECT id FROM projects WHERE root_path = ?1"));
  // An existing root keeps its id and first dates; only name and scan time move.
  KL_ASSIGN_OR_RETURN(
      Statement upsert_project,
      connection.prepare(
          "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
          "VALUES (?1, ?2, ?3, ?4, ?4, ?4) "
          "ON CONFLICT(root_path) DO UPDATE SET "
          "name = excluded.name, last_scanned_at = excluded.last_scanned_at"));
  KL_ASSIGN_OR_RETURN(Statement delete_project_files,
                      connection.prepare("DELETE FROM env_files WHERE project_id = ?1"));
  KL_ASSIGN_OR_RETURN(Statement delete_file_entries,
                      connection.prepare("DELETE FROM env_entries WHERE env_file_id = ?1"));
  // Nothing of an imported file is known on disk (no hash, not present)
  // until a scan of its root finds it.
  KL_ASSIGN_OR_RETURN(
      Statement upsert_file,
      connection.prepare("INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                         "exists_on_disk, last_modified_at, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, '', 0, NULL, ?5, ?5) "
                         "ON CONFLICT(id) DO UPDATE SET "
                         "environment_name = excluded.environment_name, file_hash = '', exists_on_disk = 0, "
                         "updated_at = excluded.updated_at"));
  // Entries go only into a file that is new or was just emptied, so a clash with an existing entry
  // is an error and not an update.
  KL_ASSIGN_OR_RETURN(EnvEntryStore insert_entry, EnvEntryStore::prepare(connection, ExistingEntry::Fails));
  return ApplyStatements{std::move(find_project),         std::move(upsert_project),
                         std::move(delete_project_files), std::move(delete_file_entries),
                         std::move(upsert_file),          std::move(insert_entry)};
}

// Steps an already bound query once and reads column 0. No row is an empty optional, not an error.
// The statement is left where it stopped, so a shared one needs a reset before its next bind.
Result<std::optional<std::string>> first_id(Statement& query) {
  KL_ASSIGN_OR_RETURN(bool found, query.step());
  if (!found) return std::optional<std::string>();
  KL_ASSIGN_OR_RETURN(std::string id, query.text(0));
  return std::optional<std::string>(std::move(id));
}

// Expects the file to hold no entries yet. Each entry gets its own id, while `now` is shared with
// the file and project rows. Values are passed on as views, so no plain string copy is made here.
Status store_entries(ApplyStatements& sql, const SecretBuffer& key, const std::string& project_id,
                     const std::string& env_file_id, const BundleEnvFilePayload& file,
                     const std::string& now) {
  for (const SnapshotEntryPayload& entry : file.entries) {
    const std::string id = new_uuid_v4();
    KL_TRY(sql.insert_entry.store(
        key, {id, project_id, env_file_id, entry.key_name, entry.value.view(), entry.line_number, now}));
  }
  return {};
}

// Writes one project inside the caller's transaction. The order matters: the project row comes
// first because files refer to its id, old files go before new ones arrive, and the snapshot comes
// last, once every file and entry is in place.
Status apply_project(Connection& connection, ApplyStatements& sql, const SecretBuffer& key,
                     std::string_view mode, const BundleProjectPayload& project) {
  const bool separate = stores_separate_project(mode);
  // The UUID in the root is its own, not the project's id, so the root says
  // nothing about the row it names.
  const std::string root_path =
      separate ? project.root_path + " (imported " + new_uuid_v4() + ")" : project.root_path;

  sql.find_project.reset();
  sql.find_project.bind(1, project.root_path);
  KL_ASSIGN_OR_RETURN(std::optional<std::string> stored_id, first_id(sql.find_project));
  // With "p1" stored at the root, "replace" and "merge" continue with "p1", while "new" ignores
  // the match and draws a UUID. The stored id must be reused: on a root conflict the upsert keeps
  // the old id, and files bound to a fresh one would belong to no project.
  const std::string project_id = (!separate && stored_id) ? *stored_id : new_uuid_v4();

  const std::string now = now_rfc3339();
  sql.upsert_project.reset();
  sql.upsert_project.bind(1, project_id).bind(2, project.name).bind(3, root_path).bind(4, now);
  KL_TRY(sql.upsert_project.run());

  if (mode == kBundleModeReplace) {
    // The foreign keys take entries, parse issues and findings with the
    // files, and detach the project's earlier snapshots from them.
    sql.delete_project_files.reset();
    sql.delete_project_files.bind(1, project_id);
    KL_TRY(sql.delete_project_files.run());
  }

  for (const BundleEnvFilePayload& file : project.env_files) {
    std::optional<std::string> env_file_id;
    // Only "merge" can meet a stored file: "replace" has just deleted them all, and a separate
    // project starts empty.
    if (mode == kBundleModeMerge) {
      KL_ASSIGN_OR_RETURN(env_file_id, find_env_file_by_path(connection, project_id, file.relative_path));
    }
    if (!env_file_id) {
      env_file_id = new_uuid_v4();
    } else {
      sql.delete_file_entries.reset();
      sql.delete_file_entries.bind(1, *env_file_id);
      KL_TRY(sql.delete_file_entries.run());
    }

    // A fresh id inserts a row. A merged id hits the conflict on id, which leaves relative_path,
    // created_at and last_modified_at as stored.
    sql.upsert_file.reset();
    sql.upsert_file.bind(1, *env_file_id)
        .bind(2, project_id)
        .bind(3, file.relative_path)
        .bind(4, file.environment_name)
        .bind(5, now);
    KL_TRY(sql.upsert_file.run());
    KL_TRY(store_entries(sql, key, project_id, *env_file_id, file, now));
  }

  // Also reached for a project without env files, which still gets its snapshot.
  return create_version_snapshot(connection, key, project_id, std::nullopt, kReasonImportedEncryptedBundle);
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
void to_json(nlohmann::ordered_json& json, const BundleProjectSummary& project) {
  json = nlohmann::ordered_json::object();
  json["name"] = project.name;
  json["root_path"] = project.root_path;
  json["env_file_count"] = project.env_file_count;
  json["snapshot_count"] = project.snapshot_count;
}

void to_json(nlohmann::ordered_json& json, const BundleImportSummary& summary) {
  json = nlohmann::ordered_json::object();
  json["format"] = summary.format;
  json["bundle_version"] = summary.bundle_version;
  // Set before the loop so that a bundle without projects gives [] and not null.
  json["projects"] = nlohmann::ordered_json::array();
  for (const BundleProjectSummary& project : summary.projects) json["projects"].push_back(project);
}

BundleImportSummary summarize_bundle(const BundlePayload& payload) {
  BundleImportSummary summary;
  // Taken from constants, not from the payload; import_bundle gets here only after opening the
  // envelope, which refuses another format or version.
  summary.format = std::string(kBundleFormat);
  summary.bundle_version = kBundleVersion;
  summary.projects.reserve(payload.projects.size());
  for (const BundleProjectPayload& project : payload.projects) {
    summary.projects.push_back(
        {project.name, project.root_path, project.env_files.size(), project.snapshots.size()});
  }
  return summary;
}

Status validate_bundle_payload(const BundlePayload& payload) {
  for (const BundleProjectPayload& project : payload.projects) {
    // Views into the payload, which outlives the set. The set is per project and `keys` is per
    // file, so two projects may both hold ".env" and two files may both hold "A".
    std::set<std::string_view> paths;
    for (const BundleEnvFilePayload& file : project.env_files) {
      // Goes first so that its more specific messages win over the general one for a path that is
      // merely not plain.
      Status path_check = check_stored_relative_path(file.relative_path);
      if (!path_check.ok())
        return AppError::message(path_check.error().payload() + ": " + file.relative_path);
      // Only the plain spelling, or one file could enter twice as "./.env" and ".env".
      if (!is_plain_relative_path(file.relative_path)) {
        return AppError::message(std::string(kTargetPathMustStayInside) + ": " + file.relative_path);
      }
      if (!paths.insert(file.relative_path).second) {
        return AppError::message("bundle holds the env file " + file.relative_path + " twice");
      }
      std::set<std::string_view> keys;
      for (const SnapshotEntryPayload& entry : file.entries) {
        if (!is_valid_env_key(entry.key_name)) return AppError::message("invalid env key: " + entry.key_name);
        // The error passes through unchanged and names neither the key nor the file.
        KL_TRY(ensure_value_reads_back(entry.value.view()));
        if (!keys.insert(entry.key_name).second) {
          return AppError::message("bundle holds the key " + entry.key_name + " twice in " +
                                   file.relative_path);
        }
      }
    }
  }
  return {};
}

// Prepares its own statement on each call, so it needs no reset and works outside an import too.
Result<std::optional<std::string>> find_env_file_by_path(Connection& connection, std::string_view project_id,
                                                         std::string_view relative_path) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT id FROM env_files WHERE project_id = ?1 AND relative_path = ?2"));
  query.bind(1, project_id).bind(2, relative_path);
  return first_id(query);
}

Status store_bundle_payload(Connection& connection, const SecretBuffer& key, std::string_view mode,
                            const BundlePayload& payload) {
  // Comes before the shortcut below, so an unknown mode is refused even with an empty payload.
  if (!is_known_mode(mode)) return unsupported_mode_error(mode);
  if (mode == kBundleModePreview || payload.projects.empty()) return {};
  // A failed status from the lambda rolls everything back, earlier projects included. The
  // statements are local to the lambda and so are gone before the transaction ends.
  return connection.with_immediate_transaction([&]() -> Status {
    KL_ASSIGN_OR_RETURN(ApplyStatements sql, prepare_apply_statements(connection));
    for (const BundleProjectPayload& project : payload.projects) {
      KL_TRY(apply_project(connection, sql, key, mode, project));
    }
    return {};
  });
}

Result<BundleImportSummary> import_bundle(Connection& connection, const SecretBuffer& key,
                                          const ImportBundleRequest& request) {
  if (!is_known_mode(request.mode)) return unsupported_mode_error(request.mode);
  KL_ASSIGN_OR_RETURN(std::string text, read_file_utf8(request.bundle_path));
  KL_ASSIGN_OR_RETURN(BundleEnvelope envelope, parse_bundle_envelope(text));
  text.clear();
  KL_ASSIGN_OR_RETURN(BundlePayload payload, open_bundle_payload(envelope, request.passphrase));
  // Checked in every mode, so a preview tells whether the bundle would import.
  KL_TRY(validate_bundle_payload(payload));

  KL_TRY(store_bundle_payload(connection, key, request.mode, payload));
  // Built from the payload, so after "new" it still shows the bundle's root path and not the
  // tagged one.
  return summarize_bundle(payload);
}

}  // namespace keyloft
