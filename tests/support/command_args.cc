/*
 * Turns ids, values and modes into the JSON text that a suite sends with a command. The project
 * and reveal builders dump a flat object with a camelCase key themselves, while the others hand
 * snake_case fields to request_args, which gives the text they return. No builder checks its
 * arguments, so a test can send an empty value or an unknown id on purpose.
 */
#include "support/command_args.h"

#include "support/integration_suite.h"

namespace keyloft {

using json = nlohmann::json;

std::string project_args(const std::string& project_id) {
  return json{{"projectId", project_id}}.dump();
}

std::string reveal_args(const std::string& entry_id) {
  return json{{"entryId", entry_id}}.dump();
}

std::string update_args(const std::string& entry_id, const std::string& value) {
  return request_args({{"entry_id", entry_id}, {"value", value}});
}

std::string add_args(const std::string& env_file_id, const std::string& key, const std::string& value) {
  return request_args({{"env_file_id", env_file_id}, {"key_name", key}, {"value", value}});
}

std::string delete_args(const std::string& entry_id) {
  return request_args({{"entry_id", entry_id}});
}

std::string reorder_args(const std::string& env_file_id, const std::vector<std::string>& ids) {
  // Started as an array because a default json is null, which would be sent for empty `ids` in
  // place of []. For ids a, b the items carry new_line_number 1 and 2.
  json items = json::array();
  for (std::size_t i = 0; i < ids.size(); ++i)
    items.push_back({{"entry_id", ids[i]}, {"new_line_number", i + 1}});
  return request_args({{"env_file_id", env_file_id}, {"items", items}});
}

std::string write_args(const std::string& env_file_id, const std::vector<std::string>& ids) {
  return request_args({{"env_file_id", env_file_id}, {"entry_ids", ids}});
}

std::string missing_args(const std::string& example_id, const std::string& target_id,
                         const std::string& mode) {
  return request_args(
      {{"example_env_file_id", example_id}, {"target_env_file_id", target_id}, {"value_mode", mode}});
}

std::string generate_args(const std::string& example_id, const std::string& target_id, const json& value) {
  return request_args(
      {{"example_env_file_id", example_id}, {"target_env_file_id", target_id}, {"default_value", value}});
}

}  // namespace keyloft
