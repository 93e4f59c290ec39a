// The global key search: finds env entries by key name across every project
// of the workspace. It reads key names and stored flags only and decrypts
// nothing, so it works while the workspace is locked and no hit can carry a
// value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/json/json_writer.h"

namespace keyloft {

class Connection;

// One entry whose key name matched.
struct KeySearchHit {
  std::string project_id;
  std::string project_name;
  std::string env_file_id;
  std::string relative_path;
  std::string key_name;
  std::int64_t line_number = 0;
  // "empty", else "placeholder", else "present", from the entry's stored flags.
  std::string status;

  bool operator==(const KeySearchHit&) const = default;
};

// The hits as a JSON array of {"project_id","project_name","env_file_id",
// "relative_path","key_name","line_number","status"}.
void write_key_search_hits(JsonWriter& out, const std::vector<KeySearchHit>& hits);

// Every entry whose key name is LIKE "%{query}%", the query trimmed of white
// space at both ends and otherwise unchanged: "%" and "_" inside it keep
// their wildcard meaning, and ASCII letters match in either case. The query
// is a bound parameter, never part of the SQL text. Ordered by project name,
// relative path and key name (byte order), without a limit. A pattern over
// SQLite's length limit fails with its Database text. The caller holds the
// database lock.
Result<std::vector<KeySearchHit>> search_env_keys(Connection& connection, std::string_view query);

}  // namespace keyloft
