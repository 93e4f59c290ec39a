/*
 * Looks up, decrypts and replaces a single stored env value. A replacement runs as one immediate
 * transaction: the row is encrypted anew, the file writer decrypts it again to build the line on
 * disk, a snapshot is recorded, and the project detail is loaded last so that it shows the result
 * of all of it. A failure rolls the database back, while what happened on disk is settled through
 * the EnvFileRewrite, which outlives the transaction.
 */
#include "modules/variables/service/entry_values.h"

#include <optional>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/env_lines.h"
#include "modules/workspace/crypto.h"
#include "shared/env_parser/env_parser.h"
#include "shared/ids_and_time.h"

namespace keyloft {

Result<EntryLocation> find_entry(Connection& connection, std::string_view entry_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT f.project_id, f.id, e.key_name "
                                         "FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
                                         "WHERE e.id = ?1"));
  query.bind(1, entry_id);
  KL_ASSIGN_OR_RETURN(const bool found, query.step());
  if (!found) return AppError::not_found("env entry");
  EntryLocation entry;
  KL_ASSIGN_OR_RETURN(entry.project_id, query.text(0));
  KL_ASSIGN_OR_RETURN(entry.env_file_id, query.text(1));
  KL_ASSIGN_OR_RETURN(entry.key_name, query.text(2));
  return entry;
}

Result<SecretBuffer> reveal_env_value(Connection& connection, const SecretBuffer& key,
                                      std::string_view entry_id) {
  return decrypt_stored_entry(connection, key, entry_id);
}

Result<ProjectDetail> update_env_value(Connection& connection, const SecretBuffer& key,
                                       const UpdateEnvValueRequest& request) {
  const std::string_view value = request.value.view();
  // Checked before the transaction opens, so a value that is refused takes no write lock and
  // changes no row.
  KL_TRY(ensure_value_writable(value));

  // Both outlive the lambda: the transaction returns only a Status, and the rewrite must still
  // know what it created once the database has rolled back.
  std::optional<ProjectDetail> detail;
  EnvFileRewrite rewrite;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    // Read under the write lock, with the file it writes.
    KL_ASSIGN_OR_RETURN(const EntryLocation entry, find_entry(connection, request.entry_id));
    KL_TRY(ensure_valid_env_key(entry.key_name));
    const std::string now = now_rfc3339();
    // The associated data ties the ciphertext to this project, file and key name. Decryption has
    // to be given the same three, so an entry that is renamed or moved needs its value encrypted
    // anew.
    KL_ASSIGN_OR_RETURN(
        const EncryptedValue encrypted,
        encrypt_value(key, value,
                      entry_associated_data(entry.project_id, entry.env_file_id, entry.key_name)));
    KL_ASSIGN_OR_RETURN(
        Statement update,
        connection.prepare("UPDATE env_entries SET value_ciphertext = ?1, value_nonce = ?2, "
                           "value_tag = ?3, is_empty = ?4, is_placeholder = ?5, updated_at = ?6 "
                           "WHERE id = ?7"));
    update.bind(1, encrypted.ciphertext)
        .bind(2, encrypted.nonce)
        .bind(3, encrypted.tag)
        .bind(4, value.empty())
        .bind(5, is_placeholder_value(value))
        .bind(6, now)
        .bind(7, request.entry_id);
    KL_TRY(update.run());
    // The row holds the new value before the file's text is read: a file
    // that only the workspace holds is made with it.
    KL_TRY(write_entry_lines_back(connection, key, WriteEnvFileRequest{entry.env_file_id, {request.entry_id}},
                                  now, rewrite));
    KL_TRY(
        create_version_snapshot(connection, key, entry.project_id, entry.env_file_id, kReasonValueUpdated));
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, entry.project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    // Kept leaves a replaced file with its new text; only a file and folders that this call
    // created are removed.
    rewrite.take_back(EnvFileRewrite::Replaced::Kept);
    return outcome.error();
  }
  return std::move(*detail);
}

}  // namespace keyloft
