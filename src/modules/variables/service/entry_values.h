// The two commands that touch one stored value: revealing it (the only reply
// that carries a plain value out of the core) and replacing it, in the
// database (encrypted, bound to its project, file and key) and in its env
// file on disk together, with a version snapshot of the file.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "modules/projects/project_views.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// Where a stored entry belongs.
struct EntryLocation {
  std::string project_id;
  std::string env_file_id;
  std::string key_name;
};

// The entry `entry_id` with its file and project. NotFound "env entry"
// without a row; other failures are Database.
Result<EntryLocation> find_entry(Connection& connection, std::string_view entry_id);

// The argument of update_env_value; the value is used exactly as received.
struct UpdateEnvValueRequest {
  std::string entry_id;
  SecretBuffer value;
};

constexpr auto json_layout(std::type_identity<UpdateEnvValueRequest>) {
  using R = UpdateEnvValueRequest;
  return json_record<R>("UpdateEnvValueRequest", json_field("entry_id", &R::entry_id),
                        json_field("value", &R::value));
}

// The plain value of the entry. An unknown id is Database "Query returned no
// rows". The caller holds the database lock.
Result<SecretBuffer> reveal_env_value(Connection& connection, const SecretBuffer& key,
                                      std::string_view entry_id);

// Replaces the entry's value. A value that would not read back as it is
// (ensure_value_writable), or an entry whose key would not, is refused first;
// NotFound "env entry" before any transaction. Then, inside one
// "BEGIN IMMEDIATE" ... "COMMIT": the row gets the new encrypted value with
// is_empty (the empty text only, nothing trimmed) and is_placeholder, the
// entry's line is rewritten by the guarded writer (which quotes a value with
// white space at an end, stores the new hash, the file's entries and parse
// issues as a rescan stores them and the findings, and refuses a line of a
// value that goes on past its line), the snapshot "Value updated" is
// recorded and the detail loaded. Any failure rolls the database back; a file
// already written keeps its new line, and one the write created (a file only
// the workspace held) is removed again. The caller holds the database lock.
Result<ProjectDetail> update_env_value(Connection& connection, const SecretBuffer& key,
                                       const UpdateEnvValueRequest& request);

}  // namespace keyloft
