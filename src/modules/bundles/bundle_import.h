// Reading an encrypted bundle back into the workspace: the file is opened
// with the bundle passphrase, its payload is checked as a whole, and then
// either only described ("preview") or stored in one of four ways, with every
// value encrypted afresh under the workspace key as stored values are
// everywhere else. Nothing on disk is written and no folder is scanned.
//
// The store step runs in one transaction, so an import that fails at any
// point leaves the workspace exactly as it was.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modules/bundles/bundle_file.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// Modes, compared byte for byte (case-sensitive, untrimmed):
//   "preview"    stores nothing;
//   "replace"    the stored project of the bundle's root path (else a new
//                one) loses all its env files and gets the bundle's;
//   "merge"      as "replace", but a stored file whose relative path the
//                bundle holds keeps its id and gets the bundle's entries, and
//                stored files the bundle lacks stay as they are;
//   "new"        a separate project under the root "{root} (imported {uuid})";
//   "duplicate"  the same as "new".
inline constexpr std::string_view kBundleModePreview = "preview";
inline constexpr std::string_view kBundleModeReplace = "replace";
inline constexpr std::string_view kBundleModeMerge = "merge";
inline constexpr std::string_view kBundleModeNew = "new";
inline constexpr std::string_view kBundleModeDuplicate = "duplicate";

struct ImportBundleRequest {
  // Used exactly as sent.
  std::string bundle_path;
  SecretBuffer passphrase;
  std::string mode;
};

constexpr auto json_layout(std::type_identity<ImportBundleRequest>) {
  using R = ImportBundleRequest;
  return json_record<R>("ImportBundleRequest", json_field("bundle_path", &R::bundle_path),
                        json_field("passphrase", &R::passphrase), json_field("mode", &R::mode));
}

// One project of a bundle as the bundle records it (not as it was stored:
// "new" stores it under another root path).
struct BundleProjectSummary {
  std::string name;
  std::string root_path;
  std::uint64_t env_file_count = 0;
  std::uint64_t snapshot_count = 0;

  bool operator==(const BundleProjectSummary&) const = default;
};

// What a bundle holds, the same for every mode.
struct BundleImportSummary {
  std::string format;
  std::int64_t bundle_version = 0;
  // In bundle order.
  std::vector<BundleProjectSummary> projects;

  bool operator==(const BundleImportSummary&) const = default;
};

// {"format","bundle_version","projects":[{"name","root_path","env_file_count","snapshot_count"}]}.
void to_json(nlohmann::ordered_json& json, const BundleProjectSummary& project);
void to_json(nlohmann::ordered_json& json, const BundleImportSummary& summary);

// The summary of `payload`.
BundleImportSummary summarize_bundle(const BundlePayload& payload);

// Whether every env file of `payload` could be stored and later written back,
// as Message errors, the first in bundle order: a relative path that the path
// check refuses (its text, ": " and the path), a path given twice in one
// project ("bundle holds the env file {path} twice"), a key that is not an env
// key ("invalid env key: {key}"), a value that would not read back
// (ensure_value_reads_back), a key given twice in one file ("bundle holds the
// key {key} twice in {path}").
Status validate_bundle_payload(const BundlePayload& payload);

// The id of the env file of `project_id` whose relative path is exactly
// `relative_path`, or none. Other database failures are errors.
Result<std::optional<std::string>> find_env_file_by_path(Connection& connection, std::string_view project_id,
                                                         std::string_view relative_path);

// Stores a payload that passed validate_bundle_payload in `mode`: every
// project inside one BEGIN IMMEDIATE ... COMMIT, rolled back on any failure
// (database errors, or create_version_snapshot's). "preview" and a payload
// without projects store nothing; another mode text is refused as by
// import_bundle. The caller holds the database lock.
Status store_bundle_payload(Connection& connection, const SecretBuffer& key, std::string_view mode,
                            const BundlePayload& payload);

// Reads, checks, decrypts and (except in "preview") stores the bundle, and
// answers its summary. In this order, the first failure wins and nothing is
// stored before the last step: a mode other than the five (Message
// "unsupported bundle import mode: {mode}", before the file is read); the
// file as UTF-8 text (Io); the envelope (Json); open_bundle_payload's checks;
// validate_bundle_payload; then store_bundle_payload. The caller holds the
// database lock.
Result<BundleImportSummary> import_bundle(Connection& connection, const SecretBuffer& key,
                                          const ImportBundleRequest& request);

}  // namespace keyloft
