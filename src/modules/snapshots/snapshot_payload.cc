/*
 * Turns a snapshot payload into JSON text and back. Writing walks project, files and entries by
 * hand; reading goes by the json_layout records of the header. A member name changed in one must
 * therefore change in the other.
 */
#include "modules/snapshots/snapshot_payload.h"

namespace keyloft {

void write_payload_entries(JsonWriter& object, const std::vector<SnapshotEntryPayload>& entries) {
  object.key("entries");
  object.begin_array();
  for (const SnapshotEntryPayload& entry : entries) {
    object.begin_object();
    object.key("key_name");
    object.string(entry.key_name);
    object.key("value");
    object.string(entry.value.view());
    object.key("line_number");
    object.integer(entry.line_number);
    object.end_object();
  }
  object.end_array();
}

Result<SecretBuffer> serialize_snapshot_payload(const SnapshotPayload& payload) {
  // The text holds plain values, so the writer is put in its Secret mode, and take_secret() below
  // hands the result out as a SecretBuffer.
  JsonWriter writer(JsonWriter::Buffer::Secret);
  writer.begin_object();
  writer.key("project_name");
  writer.string(payload.project_name);
  writer.key("root_path");
  writer.string(payload.root_path);
  writer.key("env_files");
  writer.begin_array();
  for (const SnapshotFilePayload& file : payload.env_files) {
    writer.begin_object();
    writer.key("relative_path");
    writer.string(file.relative_path);
    write_payload_entries(writer, file.entries);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take_secret();
}

Result<SnapshotPayload> parse_snapshot_payload(std::string_view json_text) {
  return read_json_text<SnapshotPayload>(json_text);
}

}  // namespace keyloft
