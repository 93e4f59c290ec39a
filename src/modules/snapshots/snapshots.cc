#include "modules/snapshots/snapshots.h"

#include <utility>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// Fills each "{}" of `pattern` with the next of `parts`, in order.
std::string fill_reason(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string text;
  auto part = parts.begin();
  std::size_t start = 0;
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos && part != parts.end();
       at = pattern.find("{}", start)) {
    text.append(pattern.substr(start, at - start));
    text.append(*part++);
    start = at + 2;
  }
  text.append(pattern.substr(start));
  return text;
}

}  // namespace

std::string reason_created_from(std::string_view new_path, std::string_view source_path) {
  return fill_reason(kReasonCreatedFrom, {new_path, source_path});
}

std::string reason_exported_from(std::string_view new_path, std::string_view source_path) {
  return fill_reason(kReasonExportedFrom, {new_path, source_path});
}

std::string reason_added_missing_keys(std::string_view target_path, std::string_view example_path) {
  return fill_reason(kReasonAddedMissingKeys, {target_path, example_path});
}

std::string snapshot_associated_data(std::string_view project_id, std::string_view snapshot_id) {
  std::string data;
  data.reserve(kSnapshotAssociatedDataPrefix.size() + project_id.size() + 1 + snapshot_id.size());
  data.append(kSnapshotAssociatedDataPrefix).append(project_id).append("/").append(snapshot_id);
  return data;
}

void write_snapshot_summary(JsonWriter& out, const SnapshotSummary& summary) {
  out.begin_object();
  out.key("id");
  out.string(summary.id);
  out.key("project_id");
  out.string(summary.project_id);
  out.key("env_file_id");
  out.optional_string(summary.env_file_id);
  out.key("reason");
  out.string(summary.reason);
  out.key("created_at");
  out.string(summary.created_at);
  out.end_object();
}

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

Result<SnapshotPayload> collect_project_payload(Connection& connection, const SecretBuffer& key,
                                                std::string_view project_id,
                                                std::optional<std::string_view> env_file_id) {
  SnapshotPayload payload;
  {
    KL_ASSIGN_OR_RETURN(Statement project,
                        connection.prepare("SELECT name, root_path FROM projects WHERE id = ?1"));
    project.bind(1, project_id);
    KL_ASSIGN_OR_RETURN(bool found, project.step());
    if (!found) return no_rows_error();
    KL_ASSIGN_OR_RETURN(payload.project_name, project.text(0));
    KL_ASSIGN_OR_RETURN(payload.root_path, project.text(1));
  }

  // Each file's id, relative path and project, read in full before any
  // entry is decrypted.
  struct FileRow {
    std::string id;
    std::string relative_path;
    std::string project_id;
  };
  std::vector<FileRow> files;
  {
    Result<Statement> prepared =
        env_file_id ? connection.prepare("SELECT id, relative_path, project_id FROM env_files WHERE id = ?1")
                    : connection.prepare(
                          "SELECT id, relative_path, project_id FROM env_files WHERE project_id = ?1 "
                          "ORDER BY relative_path");
    if (!prepared.ok()) return std::move(prepared).error();
    Statement& query = prepared.value();
    query.bind(1, env_file_id ? *env_file_id : project_id);
    while (true) {
      KL_ASSIGN_OR_RETURN(bool row, query.step());
      if (!row) break;
      FileRow file;
      KL_ASSIGN_OR_RETURN(file.id, query.text(0));
      KL_ASSIGN_OR_RETURN(file.relative_path, query.text(1));
      KL_ASSIGN_OR_RETURN(file.project_id, query.text(2));
      files.push_back(std::move(file));
    }
    if (env_file_id && files.empty()) return no_rows_error();
  }

  // Each value is opened with the place it was sealed for (its file's
  // project, the file and the key), read with it in one pass over the file.
  KL_ASSIGN_OR_RETURN(Statement entries,
                      connection.prepare("SELECT key_name, line_number, value_nonce, value_ciphertext, "
                                         "value_tag FROM env_entries WHERE env_file_id = ?1 ORDER BY line_number"));
  payload.env_files.reserve(files.size());
  for (FileRow& row : files) {
    SnapshotFilePayload file;
    file.relative_path = std::move(row.relative_path);
    entries.reset();
    entries.bind(1, row.id);
    while (true) {
      KL_ASSIGN_OR_RETURN(bool found, entries.step());
      if (!found) break;
      SnapshotEntryPayload entry;
      KL_ASSIGN_OR_RETURN(entry.key_name, entries.text(0));
      KL_ASSIGN_OR_RETURN(entry.line_number, entries.integer(1));
      KL_ASSIGN_OR_RETURN(const std::string nonce, entries.text(2));
      KL_ASSIGN_OR_RETURN(const std::string ciphertext, entries.text(3));
      KL_ASSIGN_OR_RETURN(const std::string tag, entries.text(4));
      KL_ASSIGN_OR_RETURN(entry.value, decrypt_entry_value(key, row.project_id, row.id, entry.key_name, nonce,
                                                           ciphertext, tag));
      file.entries.push_back(std::move(entry));
    }
    payload.env_files.push_back(std::move(file));
  }
  return payload;
}

Status create_version_snapshot(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                               std::optional<std::string_view> env_file_id, std::string_view reason) {
  const std::string snapshot_id = new_uuid_v4();
  KL_ASSIGN_OR_RETURN(SnapshotPayload payload,
                      collect_project_payload(connection, key, project_id, env_file_id));
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, serialize_snapshot_payload(payload));
  KL_ASSIGN_OR_RETURN(
      EncryptedValue sealed,
      encrypt_value(key, plaintext.view(), snapshot_associated_data(project_id, snapshot_id)));
  plaintext.wipe();
  const std::string created_at = now_rfc3339();

  KL_ASSIGN_OR_RETURN(
      Statement insert,
      connection.prepare("INSERT INTO version_snapshots (id, project_id, env_file_id, reason, "
                         "payload_ciphertext, payload_nonce, payload_tag, key_version, "
                         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  insert.bind(1, snapshot_id).bind(2, project_id);
  if (env_file_id) {
    insert.bind(3, *env_file_id);
  } else {
    insert.bind_null(3);
  }
  insert.bind(4, reason)
      .bind(5, sealed.ciphertext)
      .bind(6, sealed.nonce)
      .bind(7, sealed.tag)
      .bind(8, sealed.key_version)
      .bind(9, created_at);
  return insert.run();
}

Result<SnapshotPayload> parse_snapshot_payload(std::string_view json_text) {
  return read_json_text<SnapshotPayload>(json_text);
}

Result<LoadedSnapshot> load_snapshot_payload(Connection& connection, const SecretBuffer& key,
                                             std::string_view snapshot_id) {
  LoadedSnapshot snapshot;
  EncryptedValue sealed;
  {
    KL_ASSIGN_OR_RETURN(Statement query,
                        connection.prepare("SELECT project_id, payload_nonce, payload_ciphertext, "
                                           "payload_tag, reason FROM version_snapshots "
                                           "WHERE id = ?1"));
    query.bind(1, snapshot_id);
    KL_ASSIGN_OR_RETURN(bool found, query.step());
    if (!found) return no_rows_error();
    KL_ASSIGN_OR_RETURN(snapshot.project_id, query.text(0));
    KL_ASSIGN_OR_RETURN(sealed.nonce, query.text(1));
    KL_ASSIGN_OR_RETURN(sealed.ciphertext, query.text(2));
    KL_ASSIGN_OR_RETURN(sealed.tag, query.text(3));
    KL_ASSIGN_OR_RETURN(snapshot.reason, query.text(4));
  }
  sealed.algorithm = std::string(kEncryptionAlgorithm);
  sealed.key_version = kEncryptionKeyVersion;
  sealed.associated_data = snapshot_associated_data(snapshot.project_id, snapshot_id);
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, decrypt_value(key, sealed));
  KL_ASSIGN_OR_RETURN(snapshot.payload, parse_snapshot_payload(plaintext.view()));
  return snapshot;
}

Result<std::vector<SnapshotSummary>> list_project_snapshots(Connection& connection,
                                                            std::string_view project_id) {
  // The rowid orders snapshots taken within one clock instant, newest first.
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT id, project_id, env_file_id, reason, created_at "
                                         "FROM version_snapshots WHERE project_id = ?1 "
                                         "ORDER BY created_at DESC, rowid DESC"));
  query.bind(1, project_id);
  std::vector<SnapshotSummary> summaries;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    SnapshotSummary summary;
    KL_ASSIGN_OR_RETURN(summary.id, query.text(0));
    KL_ASSIGN_OR_RETURN(summary.project_id, query.text(1));
    KL_ASSIGN_OR_RETURN(summary.env_file_id, query.optional_text(2));
    KL_ASSIGN_OR_RETURN(summary.reason, query.text(3));
    KL_ASSIGN_OR_RETURN(summary.created_at, query.text(4));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace keyloft
