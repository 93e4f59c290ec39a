// The plaintext of a version snapshot: a project (or the one env file a change
// touched) with its plain values, as compact JSON, and how a stored one is
// read back. It is encrypted and stored elsewhere (snapshots.h); the bundle
// export writes the same entry records into its own plaintext.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/json/json_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

// One entry with its plain value.
struct SnapshotEntryPayload {
  std::string key_name;
  SecretBuffer value;
  std::int64_t line_number = 0;
};

struct SnapshotFilePayload {
  std::string relative_path;
  // Ordered by line number.
  std::vector<SnapshotEntryPayload> entries;
};

// The plaintext of a snapshot.
struct SnapshotPayload {
  std::string project_name;
  std::string root_path;
  // Ordered by relative path (byte order); exactly one file for a
  // single-file snapshot.
  std::vector<SnapshotFilePayload> env_files;
};

// How a stored payload is read back: by the one record rule (an object by
// member name in any order, unknown members skipped, or an array of the
// members in this order), so that a payload written by an older or newer
// writer still reads as long as its members are there.
constexpr auto json_layout(std::type_identity<SnapshotEntryPayload>) {
  using R = SnapshotEntryPayload;
  return json_record<R>("SnapshotEntryPayload", json_field("key_name", &R::key_name),
                        json_field("value", &R::value), json_field("line_number", &R::line_number));
}

constexpr auto json_layout(std::type_identity<SnapshotFilePayload>) {
  using R = SnapshotFilePayload;
  return json_record<R>("SnapshotFilePayload", json_field("relative_path", &R::relative_path),
                        json_field("entries", &R::entries));
}

constexpr auto json_layout(std::type_identity<SnapshotPayload>) {
  using R = SnapshotPayload;
  return json_record<R>("SnapshotPayload", json_field("project_name", &R::project_name),
                        json_field("root_path", &R::root_path), json_field("env_files", &R::env_files));
}

// Appends the member "entries" with an array of {"key_name","value",
// "line_number"} objects to the object being written. Failures surface in
// the writer's take_secret().
void write_payload_entries(JsonWriter& object, const std::vector<SnapshotEntryPayload>& entries);

// The compact JSON text of a payload:
// {"project_name":..,"root_path":..,"env_files":[{"relative_path":..,"entries":[..]}]}.
Result<SecretBuffer> serialize_snapshot_payload(const SnapshotPayload& payload);

// Reads a decrypted payload text; only white space may follow the payload.
// Every failure is Json with the reader's message (records named "struct
// SnapshotPayload", "struct SnapshotFilePayload", ...) and its position.
Result<SnapshotPayload> parse_snapshot_payload(std::string_view json_text);

}  // namespace keyloft
