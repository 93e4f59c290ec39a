// The arguments of the core's commands as the integration tests send them
// through the headless harness: one builder a command, so that every suite
// sends a request of the same shape and a change to its fields is made once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace keyloft {

// {"projectId": id}, as the project commands (detail, rescan, delete, checks) take it.
std::string project_args(const std::string& project_id);
// {"entryId": id} for reveal_env_value.
std::string reveal_args(const std::string& entry_id);

// update_env_value, add_env_entry and delete_env_entry.
std::string update_args(const std::string& entry_id, const std::string& value);
std::string add_args(const std::string& env_file_id, const std::string& key, const std::string& value);
std::string delete_args(const std::string& entry_id);
// reorder_env_entries: the entries `ids` at lines 1, 2, ... in their order.
std::string reorder_args(const std::string& env_file_id, const std::vector<std::string>& ids);
// write_env_file of the entries `ids`.
std::string write_args(const std::string& env_file_id, const std::vector<std::string>& ids);

// add_missing_keys_from_example with the value mode `mode`.
std::string missing_args(const std::string& example_id, const std::string& target_id,
                         const std::string& mode);
// generate_from_example with `value` (a string or null) as the default value.
std::string generate_args(const std::string& example_id, const std::string& target_id,
                          const nlohmann::json& value);

}  // namespace keyloft
