// The encrypted bundle file: a portable copy of one stored project (its env
// files with every key, plain value and line number, and the reason and time
// of each of its version snapshots), protected by a passphrase of its own
// rather than the workspace passphrase. The file is a pretty-printed JSON
// envelope whose members name the format and carry the salt and the sealed
// payload; the payload is compact JSON that exists in clear only inside
// SecretBuffers. A bundle carries no ids: the workspace that imports it gives
// projects, files and entries their identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modules/snapshots/snapshots.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

inline constexpr std::string_view kBundleFormat = "keyloft.encrypted_bundle";
inline constexpr std::int64_t kBundleVersion = 1;
// Binds the sealed payload to its purpose, so no other encrypted record of the
// system (entry values, snapshots, the verifier) can pass for a bundle payload
// and the other way round. Fixed for every bundle, on export and on import.
inline constexpr std::string_view kBundleAssociatedData = "keyloft-encrypted-bundle:1";
static_assert(kBundleAssociatedData.size() == 26);

// The outer record of the file, members in file order. nonce, ciphertext and
// tag are those of the payload's EncryptedValue; its associated data and key
// version are fixed and not written.
struct BundleEnvelope {
  std::string format;
  std::int64_t bundle_version = 0;
  std::string algorithm;
  // Recorded for the reader's information only: the key is always Argon2id.
  std::string kdf;
  std::string kdf_salt;
  std::string nonce;
  std::string ciphertext;
  std::string tag;
};

constexpr auto json_layout(std::type_identity<BundleEnvelope>) {
  using R = BundleEnvelope;
  return json_record<R>("BundleEnvelope", json_field("format", &R::format),
                        json_field("bundle_version", &R::bundle_version),
                        json_field("algorithm", &R::algorithm), json_field("kdf", &R::kdf),
                        json_field("kdf_salt", &R::kdf_salt), json_field("nonce", &R::nonce),
                        json_field("ciphertext", &R::ciphertext), json_field("tag", &R::tag));
}

struct BundleEnvFilePayload {
  // As stored, with forward slashes.
  std::string relative_path;
  std::string environment_name;
  // Ordered by line number.
  std::vector<SnapshotEntryPayload> entries;
};

constexpr auto json_layout(std::type_identity<BundleEnvFilePayload>) {
  using R = BundleEnvFilePayload;
  return json_record<R>("BundleEnvFilePayload", json_field("relative_path", &R::relative_path),
                        json_field("environment_name", &R::environment_name),
                        json_field("entries", &R::entries));
}

// What a bundle keeps of a version snapshot: its reason and time, not its payload.
struct BundleSnapshotPayload {
  std::string reason;
  std::string created_at;
};

constexpr auto json_layout(std::type_identity<BundleSnapshotPayload>) {
  using R = BundleSnapshotPayload;
  return json_record<R>("BundleSnapshotPayload", json_field("reason", &R::reason),
                        json_field("created_at", &R::created_at));
}

struct BundleProjectPayload {
  std::string name;
  std::string root_path;
  // Ordered by relative path.
  std::vector<BundleEnvFilePayload> env_files;
  // Newest first.
  std::vector<BundleSnapshotPayload> snapshots;
};

constexpr auto json_layout(std::type_identity<BundleProjectPayload>) {
  using R = BundleProjectPayload;
  return json_record<R>("BundleProjectPayload", json_field("name", &R::name),
                        json_field("root_path", &R::root_path), json_field("env_files", &R::env_files),
                        json_field("snapshots", &R::snapshots));
}

// The plaintext of a bundle. An export writes exactly one project; a reader
// takes any number.
struct BundlePayload {
  std::vector<BundleProjectPayload> projects;
};

constexpr auto json_layout(std::type_identity<BundlePayload>) {
  using R = BundlePayload;
  return json_record<R>("BundlePayload", json_field("projects", &R::projects));
}

struct ExportBundleRequest {
  std::string project_id;
  // Used exactly as sent: not trimmed, not checked, no extension imposed.
  std::string export_path;
  SecretBuffer passphrase;
};

constexpr auto json_layout(std::type_identity<ExportBundleRequest>) {
  using R = ExportBundleRequest;
  return json_record<R>("ExportBundleRequest", json_field("project_id", &R::project_id),
                        json_field("export_path", &R::export_path), json_field("passphrase", &R::passphrase));
}

// The file text of `envelope`: "{", one member a line indented by two spaces
// as `"key": value` with a comma after all but the last, "}" with no line
// break after it.
std::string write_bundle_envelope(const BundleEnvelope& envelope);

// Reads file text as a BundleEnvelope by the record rule; only white space may
// follow it. Failures are Json with the reader's message and position.
Result<BundleEnvelope> parse_bundle_envelope(std::string_view text);

// The compact JSON of `payload`, members in record order. Json when a text is
// not valid UTF-8.
Result<SecretBuffer> serialize_bundle_payload(const BundlePayload& payload);

// Reads a decrypted plaintext as a BundlePayload by the record rule; only
// white space may follow it. Failures are Json with the reader's message.
Result<BundlePayload> parse_bundle_payload(std::string_view plaintext);

// Encrypts `payload` under the Argon2id key of `passphrase` (used as given)
// and a fresh 16-byte salt: a complete envelope. Crypto when the random
// source, the derivation or the cipher fails.
Result<BundleEnvelope> seal_bundle_payload(const BundlePayload& payload, const SecretBuffer& passphrase);

// The payload of `envelope`, in this order: UnsupportedBundle unless the
// format is exactly kBundleFormat and the version kBundleVersion; the key
// derived from `passphrase` and the envelope's salt (Message "invalid base64
// data" for a salt that does not decode, Crypto for one under 8 bytes);
// decryption (Crypto for another algorithm, a wrong passphrase or any change
// to the sealed members; Message for nonce, ciphertext or tag that are not
// Base64); the plaintext read as a BundlePayload (Json). The `kdf` text is
// never compared.
Result<BundlePayload> open_bundle_payload(const BundleEnvelope& envelope, const SecretBuffer& passphrase);

// One stored project as a bundle project: its env files by relative path,
// each with its decrypted entries by line number and the environment name
// computed afresh from the path, and its snapshots newest first. Errors of
// collect_project_payload and list_project_snapshots unchanged (an unknown
// project is Database "Query returned no rows"). The caller holds the lock.
Result<BundleProjectPayload> collect_bundle_project(Connection& connection, const SecretBuffer& key,
                                                    std::string_view project_id);

// Writes the project `request.project_id` as a bundle file at
// `request.export_path`, replacing any file there atomically. Refuses a
// passphrase that is blank after trimming ("bundle passphrase is required")
// before anything else. No failure changes the database, and a failure leaves
// what was at the path as it was. The caller holds the database lock.
Status export_bundle(Connection& connection, const SecretBuffer& key, const ExportBundleRequest& request);

}  // namespace keyloft
