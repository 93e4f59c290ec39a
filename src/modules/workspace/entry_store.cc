/*
 * Writes env entries with their values encrypted, and reads them back so that a caller can tell
 * whether a write would change anything. store() encrypts the value, takes the flags from the
 * plain text and runs one prepared insert; each() lends a file's rows to a visitor, which can pass
 * them to holds_entry(). Writing and comparing share entry_flags(), so an unchanged value yields
 * the same flags on both sides. The statements are kept between calls, so each use begins with a
 * reset.
 */
#include "modules/workspace/entry_store.h"

#include <utility>

#include "modules/workspace/crypto.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

namespace {

// Without a conflict clause, a second row for the same file and key fails. The parameters are
// numbered as in the replacing form below, so store() binds either one alike.
constexpr std::string_view kInsertEntry =
    "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, "
    "value_tag, key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11)";

// Updates the row in place; INSERT OR REPLACE would delete it first and lose the columns that the
// SET list leaves out, such as the id.
constexpr std::string_view kInsertOrReplaceEntry =
    "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, "
    "value_tag, key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(env_file_id, key_name) DO UPDATE SET "
    "value_ciphertext = excluded.value_ciphertext, value_nonce = excluded.value_nonce, "
    "value_tag = excluded.value_tag, is_empty = excluded.is_empty, "
    "is_placeholder = excluded.is_placeholder, line_number = excluded.line_number, "
    "updated_at = excluded.updated_at";

// each() reads these columns by position, 0 to 7, so the order here and the indexes there must
// change together.
constexpr std::string_view kSelectStoredEntries =
    "SELECT key_name, id, value_nonce, value_ciphertext, value_tag, line_number, is_empty, is_placeholder "
    "FROM env_entries WHERE env_file_id = ?1";

// The flags a value is stored with: empty for the empty text only (nothing
// trimmed), a placeholder as is_placeholder_value finds it.
struct EntryFlags {
  bool is_empty;
  bool is_placeholder;
};

// For example, a single space gives false for both flags, and "changeme" gives is_empty false and
// is_placeholder true.
EntryFlags entry_flags(std::string_view value) {
  return {value.empty(), is_placeholder_value(value)};
}

}  // namespace

Result<EnvEntryStore> EnvEntryStore::prepare(Connection& connection, ExistingEntry existing) {
  KL_ASSIGN_OR_RETURN(
      Statement insert,
      connection.prepare(existing == ExistingEntry::Replaced ? kInsertOrReplaceEntry : kInsertEntry));
  return EnvEntryStore(std::move(insert));
}

Status EnvEntryStore::store(const SecretBuffer& key, const EnvEntryRow& row) {
  // The associated data ties the ciphertext to its project, file and key: under any other three it
  // does not open. A failure here returns before the statement is touched.
  KL_ASSIGN_OR_RETURN(
      const EncryptedValue sealed,
      encrypt_value(key, row.value, entry_associated_data(row.project_id, row.env_file_id, row.key_name)));
  const EntryFlags flags = entry_flags(row.value);
  // SQLite refuses new bindings on a statement that has been stepped and not reset. All eleven
  // parameters are bound again, so nothing of an earlier row remains.
  insert_.reset();
  insert_.bind(1, row.id)
      .bind(2, row.env_file_id)
      .bind(3, row.key_name)
      .bind(4, sealed.ciphertext)
      .bind(5, sealed.nonce)
      .bind(6, sealed.tag)
      .bind(7, sealed.key_version)
      .bind(8, flags.is_empty)
      .bind(9, flags.is_placeholder)
      .bind(10, row.line_number)
      .bind(11, row.updated_at);
  return insert_.run();
}

Result<StoredEntryReader> StoredEntryReader::prepare(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare(kSelectStoredEntries));
  return StoredEntryReader(std::move(query));
}

Status StoredEntryReader::each(std::string_view env_file_id,
                               const std::function<Status(const StoredEntry&)>& visit) {
  query_.reset();
  query_.bind(1, env_file_id);
  // The macros below return early; inside a lambda they leave only the loop, so the reset after it
  // runs on those paths too.
  auto visit_all = [&]() -> Status {
    while (true) {
      KL_ASSIGN_OR_RETURN(const bool row, query_.step());
      // Running out of rows is success, so a file without entries gives no visits and no error.
      if (!row) return {};
      StoredEntry entry;
      KL_ASSIGN_OR_RETURN(entry.key_name, query_.text_view(0));
      KL_ASSIGN_OR_RETURN(entry.id, query_.text_view(1));
      KL_ASSIGN_OR_RETURN(entry.value_nonce, query_.text_view(2));
      KL_ASSIGN_OR_RETURN(entry.value_ciphertext, query_.text_view(3));
      KL_ASSIGN_OR_RETURN(entry.value_tag, query_.text_view(4));
      KL_ASSIGN_OR_RETURN(entry.line_number, query_.integer(5));
      KL_ASSIGN_OR_RETURN(const std::int64_t is_empty, query_.integer(6));
      KL_ASSIGN_OR_RETURN(const std::int64_t is_placeholder, query_.integer(7));
      entry.is_empty = is_empty != 0;
      entry.is_placeholder = is_placeholder != 0;
      KL_TRY(visit(entry));
    }
  };
  Status visited = visit_all();
  // The statement is left reset, so that it holds no read of the table open.
  query_.reset();
  return visited;
}

bool holds_entry(EntryValueOpener& opener, const StoredEntry& stored, const EnvEntryRow& row) {
  const EntryFlags flags = entry_flags(row.value);
  // The cheap comparisons come first and spare a decryption when they already differ.
  if (stored.line_number != row.line_number || stored.is_empty != flags.is_empty ||
      stored.is_placeholder != flags.is_placeholder) {
    return false;
  }
  // The stored ciphertext cannot be compared with a new one, as each encryption takes a fresh
  // nonce, so the plain values are compared. The place comes from `row`, not from `stored`.
  const Result<SecretBuffer> value =
      opener.open(row.project_id, row.env_file_id, row.key_name, stored.value_nonce, stored.value_ciphertext,
                  stored.value_tag);
  return value.ok() && value->view() == row.value;
}

}  // namespace keyloft
