// The one way a row of env_entries is written with its value: the value
// encrypted under the workspace key with the entry's associated data (its
// project, file and key), is_empty and is_placeholder derived from the value,
// and the row inserted. The scan persister, bundle import, add_env_entry and
// the example's keys all store their entries through here, so that no entry
// can be stored in a form the readers do not expect.
//
// A store that may find its rows as they are (a rescan of an unchanged
// file) reads them back first, and leaves alone those that hold what it
// would write.
//
// It sits beside the cryptography rather than in the database folder, which
// the cryptography's own queries build on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "modules/database/connection.h"
#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class EntryValueOpener;

// One entry to store; every text is read during store() only.
struct EnvEntryRow {
  std::string_view id;
  // Bound into the associated data only; the row holds no project id.
  std::string_view project_id;
  std::string_view env_file_id;
  std::string_view key_name;
  // The plain value, encrypted before it reaches the statement.
  std::string_view value;
  std::int64_t line_number = 0;
  std::string_view updated_at;
};

// What storing a key that its file holds already does.
enum class ExistingEntry {
  // Fails with the unique index's Database text.
  Fails,
  // Takes the new value, flags, line number and time; the stored row keeps
  // its id, key_version, is_secret and comment.
  Replaced,
};

// The insert of env entries, prepared once for any number of them.
class EnvEntryStore {
 public:
  static Result<EnvEntryStore> prepare(Connection& connection, ExistingEntry existing);

  // Stores `row`: is_secret 1, the encryption's key_version, is_empty for
  // the empty text only (nothing trimmed), is_placeholder as
  // is_placeholder_value finds it. Crypto when the value cannot be
  // encrypted, else the statement's Database error.
  Status store(const SecretBuffer& key, const EnvEntryRow& row);

 private:
  explicit EnvEntryStore(Statement insert) : insert_(std::move(insert)) {}

  Statement insert_;
};

// What store() wrote of a row of env_entries, the time aside, as the
// reader steps on it: the texts are the reading statement's and last only
// while the row is visited.
struct StoredEntry {
  std::string_view key_name;
  std::string_view id;
  std::string_view value_nonce;
  std::string_view value_ciphertext;
  std::string_view value_tag;
  std::int64_t line_number = 0;
  bool is_empty = false;
  bool is_placeholder = false;
};

// The reading of one file's stored entries, prepared once for any number of files.
class StoredEntryReader {
 public:
  static Result<StoredEntryReader> prepare(Connection& connection);

  // Calls `visit` with each entry of `env_file_id`, in no particular order,
  // and stops at the first visit that fails, with its error. The rows are
  // read without copying their texts, which for a large file costs as much
  // as comparing them; `visit` must not write to env_entries.
  Status each(std::string_view env_file_id, const std::function<Status(const StoredEntry&)>& visit);

 private:
  explicit StoredEntryReader(Statement query) : query_(std::move(query)) {}

  Statement query_;
};

// Whether `stored`, the row of `row`'s file and key, holds already what
// store(row) would write but for a fresh nonce and the time: the same value,
// line number and flags. `opener` must be made with the key store() is given;
// a stored value that does not open under it is not the same.
bool holds_entry(EntryValueOpener& opener, const StoredEntry& stored, const EnvEntryRow& row);

}  // namespace keyloft
