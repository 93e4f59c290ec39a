// Turning a path the user chose into a stored project: resolving it (a
// folder, one env file whose folder becomes the root, or a dropped path whose
// kind is decided here), and importing the root: a root already stored
// answers its detail unchanged, a new one is scanned, stored and given its
// first snapshot. Also the first command of a new workspace, which creates
// or unlocks the workspace and imports in one step.
//
// Roots are canonical paths (absolute, links followed, no "." or ".."), and
// are compared as exact texts, so every spelling of one folder is one project.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "modules/projects/project_views.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class AppState;
class Connection;
class CredentialStore;

// What a chosen path must be. Auto (a dropped path) takes a folder as Folder
// and anything else as EnvFile.
enum class ImportTargetKind { Folder, EnvFile, Auto };

constexpr auto json_layout(std::type_identity<ImportTargetKind>) {
  using K = ImportTargetKind;
  return json_enum<K>("ImportTargetKind", json_variant("folder", K::Folder),
                      json_variant("env_file", K::EnvFile), json_variant("auto", K::Auto));
}

// "folder", "env_file" or "auto".
std::string_view import_target_kind_name(ImportTargetKind kind);

// A path as the user gave it, and what it is meant to be.
struct ImportTarget {
  std::string path;
  ImportTargetKind kind = ImportTargetKind::Auto;
};

constexpr auto json_layout(std::type_identity<ImportTarget>) {
  using T = ImportTarget;
  return json_record<T>("ImportTarget", json_field("path", &T::path), json_field("kind", &T::kind));
}

// Reads an ImportTarget from JSON text by the record rule: {"path","kind"} or
// [path, kind]; `kind` as its text or as {"folder":null}. Failures are Json
// errors with the reader's message.
Result<ImportTarget> parse_import_target(std::string_view json_text);

// A resolved target: `target.path` is canonical and `target.kind` never Auto.
struct PreparedImportTarget {
  ImportTarget target;
  // The folder itself, or the env file's folder.
  std::string root_path;
  // The env file's name (its path inside the root); none for a folder.
  std::optional<std::string> focus_relative_path;
};

// {"target":{"path","kind"},"root_path","focus_relative_path"}.
void to_json(nlohmann::ordered_json& json, const PreparedImportTarget& prepared);

// Resolves `target` without writing anything. The path is trimmed of Unicode
// white space and canonicalised first (a missing or inaccessible path, for
// any kind, is the Io error of that). Then, by kind:
// - folder: Message "import target must be a project folder" unless it is a
//   folder; "path contains non-UTF-8 characters";
// - env file, in this order: "import target must be an .env file" unless it
//   is a regular file; "invalid file name"; "selected file must be named
//   .env, .env.example, or .env.<mode>"; "env file has no parent folder";
//   "path contains non-UTF-8 characters"; "file is too large to read; limit
//   is 16 MB".
Result<PreparedImportTarget> resolve_import_target(const ImportTarget& target);

// The id of the project stored with exactly `root_path`, or none.
Result<std::optional<std::string>> find_project_by_root(Connection& connection, std::string_view root_path);

// The first import of `root_path` (canonical): scans it, removes the writer's
// leftover temporary files from the folders of the env files found
// (write_leftovers.h), stores the scan and records the snapshot "Initial
// import", then answers the project's detail, with the files the storing
// kept (persist_scan: a project stored meanwhile under the root may hold
// files never read from disk).
// All of it runs inside one immediate transaction taken before the folder is
// read, so a failure anywhere leaves the workspace as it was (no project row)
// and another process's edit is never undone by an older reading. Must not
// be called inside a transaction. The caller holds the database lock.
Result<ProjectDetail> import_project_folder(Connection& connection, const SecretBuffer& key,
                                            const std::string& root_path);

// The reply of import_target and create_workspace_and_import.
struct ImportResult {
  ProjectDetail detail;
  // The env file to show first: the target's file, when the project holds it.
  std::optional<std::string> focused_env_file_id;
  // The root was stored before; nothing was scanned or written.
  bool was_existing = false;
};

// {"detail","focused_env_file_id","was_existing"}, and "kept" last with the
// files the detail's scan kept ([{"relative_path","kept_path"}]) when there
// is one; the detail itself is written without them.
void write_import_result(JsonWriter& out, const ImportResult& result);

// Resolves and imports `target`: a stored root answers its detail as stored
// (files added since its last scan stay unknown until a rescan), a new root
// is imported by import_project_folder. The caller holds the database lock.
Result<ImportResult> import_target_body(Connection& connection, const SecretBuffer& key,
                                        const ImportTarget& target);

// The import of a folder given as plain text (the older import command):
// trimmed and canonicalised (Io on failure); Message "project path is not a
// folder" unless a folder; "path contains non-UTF-8 characters"; then the
// stored detail or the first import. The caller holds the database lock.
Result<ProjectDetail> import_project_path(Connection& connection, const SecretBuffer& key,
                                          std::string_view root_path);

// The request of create_workspace_and_import.
struct CreateWorkspaceAndImportRequest {
  ImportTarget target;
  // Used exactly as typed (never trimmed); zero-filled when released.
  SecretBuffer passphrase;
  bool trust_device = false;
};

constexpr auto json_layout(std::type_identity<CreateWorkspaceAndImportRequest>) {
  using R = CreateWorkspaceAndImportRequest;
  return json_record<R>("CreateWorkspaceAndImportRequest", json_field("target", &R::target),
                        json_field("passphrase", &R::passphrase),
                        json_field("trust_device", &R::trust_device));
}

// Command bodies. Each takes its locks itself (the database lock first, the
// workspace-key lock nested inside it only to store the key) and releases
// them on every path.

// Creates the workspace, or unlocks it, with the request's passphrase and
// imports the target. A passphrase that is blank after trimming is refused
// (Message "passphrase is required to encrypt imported secrets") before any
// lock is taken. Once the key is held the workspace stays unlocked whatever
// follows; with `trust_device` the passphrase is stored as the trusted-device
// credential after the import ("credential store unavailable: {}", "failed
// to trust this device: {}"; the import stays stored). The request, and with
// it the passphrase, is released (zero-filled) when the body returns.
Result<ImportResult> create_workspace_and_import(AppState& state, CredentialStore& credentials,
                                                 CreateWorkspaceAndImportRequest request);

}  // namespace keyloft
