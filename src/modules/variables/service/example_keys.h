// Bringing an env file up to date with an example file: the keys the example
// has and the file lacks, appended to the file on disk (with a rescan of the
// project), or generated as stored entries only. Both go by the stored
// entries of the two files, never by their text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modules/projects/project_views.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

inline constexpr std::string_view kExampleInOtherProject =
    "example and target env files must belong to the same project";
inline constexpr std::string_view kTargetNotUtf8 = "target env file contains non-UTF-8 content";

struct AddMissingKeysFromExampleRequest {
  std::string example_env_file_id;
  std::string target_env_file_id;
  std::string value_mode;
};

constexpr auto json_layout(std::type_identity<AddMissingKeysFromExampleRequest>) {
  using R = AddMissingKeysFromExampleRequest;
  return json_record<R>(
      "AddMissingKeysFromExampleRequest", json_field("example_env_file_id", &R::example_env_file_id),
      json_field("target_env_file_id", &R::target_env_file_id), json_field("value_mode", &R::value_mode));
}

struct GenerateFromExampleRequest {
  std::string example_env_file_id;
  std::string target_env_file_id;
  // The value of every generated entry, used as sent; none means "".
  std::optional<SecretBuffer> default_value;
};

constexpr auto json_layout(std::type_identity<GenerateFromExampleRequest>) {
  using R = GenerateFromExampleRequest;
  return json_record<R>("GenerateFromExampleRequest",
                        json_field("example_env_file_id", &R::example_env_file_id),
                        json_field("target_env_file_id", &R::target_env_file_id),
                        json_field("default_value", &R::default_value));
}

// One entry stored by generate_from_example.
struct GeneratedEntry {
  std::string key_name;
  std::string env_file_id;
  std::int64_t line_number = 0;

  bool operator==(const GeneratedEntry&) const = default;
};

// {"key_name","env_file_id","line_number"}.
void to_json(nlohmann::ordered_json& json, const GeneratedEntry& entry);

// The file's stored key names by line number, then key name; empty for an id
// without entries (an unknown id included).
Result<std::vector<std::string>> key_names_in_file_order(Connection& connection,
                                                         std::string_view env_file_id);

// The file's stored key names; empty for an id without entries.
Result<std::set<std::string>> key_names_of_file(Connection& connection, std::string_view env_file_id);

// The names of `names` that `present` does not hold (exact texts), in order.
std::vector<std::string> filter_missing_keys(const std::vector<std::string>& names,
                                             const std::set<std::string>& present);

// Appends "{key}={fill}\n" for every key of the example the target lacks, in
// the example's order, after one line feed when the target's text does not
// end in one; no other byte of the target changes. Checks, the first failure
// wins: the value mode, NotFound "env file" (example, then target), both in
// one project (kExampleInOtherProject), the external-change guard on the
// example, the target's text (EnvFileRewrite: read from disk after the
// guard, or made from its stored entries where only the workspace holds it),
// the target's text is UTF-8 (kTargetNotUtf8), then, when keys are missing,
// no line of the target opens a quote that no later line closes
// (ensure_lines_may_follow: the new lines would read as part of its value).
// With nothing missing the detail is answered and nothing is written, no
// snapshot made. Otherwise the file is replaced (or created), its hash stored
// and the project rescanned under "Added missing keys to {target} from
// {example}". Every read and check above runs inside the same "BEGIN
// IMMEDIATE" ... "COMMIT" as the write, so an edit that another process
// committed before it is in the text written, never overwritten; any failure
// from the write on (COMMIT included) rolls the database back and puts the
// previous bytes back (or removes the file it created). The caller holds the
// database lock and no transaction.
Result<ProjectDetail> add_missing_keys_from_example(Connection& connection, const SecretBuffer& key,
                                                    const AddMissingKeysFromExampleRequest& request);

// Stores one encrypted entry in the target for every key of the example the
// target lacks, numbered on from the target's last stored line, then always
// records the snapshot "Generated from example" of the target file and
// stores the project's findings anew (refresh_project_findings, in a
// transaction of its own). The file
// on disk is never read or written. A default value that would not read back
// once written is refused first (ensure_value_writable); an unknown target is
// Database "Query returned no rows"; an unknown example gives no keys. Each
// row commits by itself: a failure part-way keeps the rows before it. The
// caller holds the database lock.
Result<std::vector<GeneratedEntry>> generate_from_example(Connection& connection, const SecretBuffer& key,
                                                          const GenerateFromExampleRequest& request);

}  // namespace keyloft
