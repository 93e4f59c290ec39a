/*
 * Turns a stored project into a passphrase-encrypted JSON file, and such file text back into a
 * payload. An export collects the project, serializes it, seals it into an envelope and replaces
 * the target file in one step; reading parses the envelope, decrypts it and parses the plaintext.
 * Two keys are involved: the workspace key opens the stored entries, while a key derived from the
 * passphrase and a salt protects the bundle. A failing step returns its error at once, so the
 * target path is not touched before the complete text exists.
 */
#include "modules/bundles/bundle_file.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "modules/workspace/crypto.h"
#include "platform/atomic_file.h"
#include "shared/env_parser/env_parser.h"
#include "shared/json/json_writer.h"

namespace keyloft {

namespace {

inline constexpr std::string_view kBundlePassphraseRequired = "bundle passphrase is required";

}  // namespace

std::string write_bundle_envelope(const BundleEnvelope& envelope) {
  // ordered_json keeps insertion order, so the assignments below decide the member order in the
  // file. The plain json type would sort the names.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["format"] = envelope.format;
  json["bundle_version"] = envelope.bundle_version;
  json["algorithm"] = envelope.algorithm;
  json["kdf"] = envelope.kdf;
  json["kdf_salt"] = envelope.kdf_salt;
  json["nonce"] = envelope.nonce;
  json["ciphertext"] = envelope.ciphertext;
  json["tag"] = envelope.tag;
  // Replacing rather than throwing keeps this total; every text an export
  // writes is ASCII.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<BundleEnvelope> parse_bundle_envelope(std::string_view text) {
  return read_json_text<BundleEnvelope>(text);
}

// Goes through a writer with a secret buffer because the entries hold clear values. The names and
// order written here repeat the json_layout records of the header and must change together with
// them, or parse_bundle_payload rejects the result. Single writer calls are not checked; the
// Result of take_secret carries a failure out.
Result<SecretBuffer> serialize_bundle_payload(const BundlePayload& payload) {
  JsonWriter writer(JsonWriter::Buffer::Secret);
  writer.begin_object();
  writer.key("projects");
  writer.begin_array();
  for (const BundleProjectPayload& project : payload.projects) {
    writer.begin_object();
    writer.key("name");
    writer.string(project.name);
    writer.key("root_path");
    writer.string(project.root_path);
    writer.key("env_files");
    writer.begin_array();
    for (const BundleEnvFilePayload& file : project.env_files) {
      writer.begin_object();
      writer.key("relative_path");
      writer.string(file.relative_path);
      writer.key("environment_name");
      writer.string(file.environment_name);
      // Writes the "entries" name as well as its array, so no key call comes before it.
      write_payload_entries(writer, file.entries);
      writer.end_object();
    }
    writer.end_array();
    writer.key("snapshots");
    writer.begin_array();
    for (const BundleSnapshotPayload& snapshot : project.snapshots) {
      writer.begin_object();
      writer.key("reason");
      writer.string(snapshot.reason);
      writer.key("created_at");
      writer.string(snapshot.created_at);
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take_secret();
}

Result<BundlePayload> parse_bundle_payload(std::string_view plaintext) {
  return read_json_text<BundlePayload>(plaintext);
}

Result<BundleEnvelope> seal_bundle_payload(const BundlePayload& payload, const SecretBuffer& passphrase) {
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, serialize_bundle_payload(payload));
  // The salt must exist before the key, which is derived from it. Being new on each call, it gives
  // two exports with the same passphrase different keys.
  KL_ASSIGN_OR_RETURN(std::string salt, new_salt_base64());
  KL_ASSIGN_OR_RETURN(SecretBuffer bundle_key, derive_key(passphrase, salt));
  KL_ASSIGN_OR_RETURN(EncryptedValue sealed,
                      encrypt_value(bundle_key, plaintext.view(), kBundleAssociatedData));
  BundleEnvelope envelope;
  envelope.format = std::string(kBundleFormat);
  envelope.bundle_version = kBundleVersion;
  envelope.algorithm = std::string(kEncryptionAlgorithm);
  envelope.kdf = std::string(kKdfName);
  envelope.kdf_salt = std::move(salt);
  envelope.nonce = std::move(sealed.nonce);
  envelope.ciphertext = std::move(sealed.ciphertext);
  envelope.tag = std::move(sealed.tag);
  return envelope;
}

Result<BundlePayload> open_bundle_payload(const BundleEnvelope& envelope, const SecretBuffer& passphrase) {
  // Checked before the derivation, so a foreign or newer format gets its own error without the
  // cost of an Argon2id run.
  if (envelope.format != kBundleFormat || envelope.bundle_version != kBundleVersion) {
    return AppError::unsupported_bundle();
  }
  KL_ASSIGN_OR_RETURN(SecretBuffer bundle_key, derive_key(passphrase, envelope.kdf_salt));
  EncryptedValue sealed;
  sealed.algorithm = envelope.algorithm;
  sealed.nonce = envelope.nonce;
  sealed.ciphertext = envelope.ciphertext;
  sealed.tag = envelope.tag;
  // Comes from the constant, not from the file. The authentication tag covers it, so data sealed
  // for another purpose fails to decrypt here.
  sealed.associated_data = std::string(kBundleAssociatedData);
  sealed.key_version = kEncryptionKeyVersion;
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, decrypt_value(bundle_key, sealed));
  // The key is no longer needed once the plaintext exists, so it does not stay in memory during
  // parsing.
  bundle_key.wipe();
  return parse_bundle_payload(plaintext.view());
}

Result<BundleProjectPayload> collect_bundle_project(Connection& connection, const SecretBuffer& key,
                                                    std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(SnapshotPayload stored,
                      collect_project_payload(connection, key, project_id, std::nullopt));
  KL_ASSIGN_OR_RETURN(std::vector<SnapshotSummary> snapshots, list_project_snapshots(connection, project_id));

  BundleProjectPayload project;
  project.name = std::move(stored.project_name);
  project.root_path = std::move(stored.root_path);
  project.env_files.reserve(stored.env_files.size());
  for (SnapshotFilePayload& file : stored.env_files) {
    BundleEnvFilePayload bundled;
    // The stored column may lag behind the naming rule; the bundle always
    // carries the name the path gives today.
    bundled.environment_name = environment_name_for_path(file.relative_path);
    // The path can be moved only now, since the environment name above is computed from it.
    bundled.relative_path = std::move(file.relative_path);
    bundled.entries = std::move(file.entries);
    project.env_files.push_back(std::move(bundled));
  }
  project.snapshots.reserve(snapshots.size());
  for (SnapshotSummary& snapshot : snapshots) {
    project.snapshots.push_back({std::move(snapshot.reason), std::move(snapshot.created_at)});
  }
  return project;
}

Status export_bundle(Connection& connection, const SecretBuffer& key, const ExportBundleRequest& request) {
  // Only the check trims. The passphrase itself is passed on unchanged, so " pw " and "pw" give
  // different keys.
  if (trim_white_space(request.passphrase.view()).empty()) {
    return AppError::message(std::string(kBundlePassphraseRequired));
  }
  BundlePayload payload;
  {
    KL_ASSIGN_OR_RETURN(BundleProjectPayload project,
                        collect_bundle_project(connection, key, request.project_id));
    payload.projects.push_back(std::move(project));
  }
  KL_ASSIGN_OR_RETURN(BundleEnvelope envelope, seal_bundle_payload(payload, request.passphrase));
  // Drops the decrypted entries as soon as the sealed envelope exists, before the file is written.
  payload.projects.clear();
  return replace_file_atomically(request.export_path, write_bundle_envelope(envelope));
}

}  // namespace keyloft
