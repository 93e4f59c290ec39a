#include "modules/workspace/entry_store.h"

#include <utility>

#include "modules/workspace/crypto.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

constexpr std::string_view kInsertEntry =
    "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, "
    "value_tag, key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11)";

constexpr std::string_view kInsertOrReplaceEntry =
    "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, "
    "value_tag, key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(env_file_id, key_name) DO UPDATE SET "
    "value_ciphertext = excluded.value_ciphertext, value_nonce = excluded.value_nonce, "
    "value_tag = excluded.value_tag, is_empty = excluded.is_empty, "
    "is_placeholder = excluded.is_placeholder, line_number = excluded.line_number, "
    "updated_at = excluded.updated_at";

}  // namespace

Result<EnvEntryStore> EnvEntryStore::prepare(Connection& connection, ExistingEntry existing) {
  KL_ASSIGN_OR_RETURN(
      Statement insert,
      connection.prepare(existing == ExistingEntry::Replaced ? kInsertOrReplaceEntry : kInsertEntry));
  return EnvEntryStore(std::move(insert));
}

Status EnvEntryStore::store(const SecretBuffer& key, const EnvEntryRow& row) {
  KL_ASSIGN_OR_RETURN(
      const EncryptedValue sealed,
      encrypt_value(key, row.value, entry_associated_data(row.project_id, row.env_file_id, row.key_name)));
  insert_.reset();
  insert_.bind(1, row.id)
      .bind(2, row.env_file_id)
      .bind(3, row.key_name)
      .bind(4, sealed.ciphertext)
      .bind(5, sealed.nonce)
      .bind(6, sealed.tag)
      .bind(7, sealed.key_version)
      .bind(8, row.value.empty())
      .bind(9, is_placeholder_value(row.value))
      .bind(10, row.line_number)
      .bind(11, row.updated_at);
  return insert_.run();
}

}  // namespace keyloft
