// New env files in a stored project: a byte-for-byte copy of one of its env
// files, or a file that lists the stored keys of one of them with one fill
// value for all (from the example, or a redacted export). A new file never
// replaces anything, lands inside the project, and is taken into the
// workspace at once: the source is read, the file created and the project
// rescanned inside one transaction, and a failure after the file was created
// removes it again, with the folders made for it.
#pragma once

#include <cstdint>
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

inline constexpr std::string_view kPlaceholderFillValue = "CHANGE_ME";
inline constexpr std::string_view kInvalidValueMode = "value mode must be empty or placeholder";

struct CreateEnvFileFromExistingRequest {
  std::string source_env_file_id;
  std::string target_relative_path;
};

constexpr auto json_layout(std::type_identity<CreateEnvFileFromExistingRequest>) {
  using R = CreateEnvFileFromExistingRequest;
  return json_record<R>("CreateEnvFileFromExistingRequest",
                        json_field("source_env_file_id", &R::source_env_file_id),
                        json_field("target_relative_path", &R::target_relative_path));
}

struct CreateEnvFileFromExampleRequest {
  std::string example_env_file_id;
  std::string target_relative_path;
  std::string value_mode;
};

constexpr auto json_layout(std::type_identity<CreateEnvFileFromExampleRequest>) {
  using R = CreateEnvFileFromExampleRequest;
  return json_record<R>(
      "CreateEnvFileFromExampleRequest", json_field("example_env_file_id", &R::example_env_file_id),
      json_field("target_relative_path", &R::target_relative_path), json_field("value_mode", &R::value_mode));
}

struct ExportRedactedEnvFileRequest {
  std::string source_env_file_id;
  std::string target_relative_path;
  std::string value_mode;
};

constexpr auto json_layout(std::type_identity<ExportRedactedEnvFileRequest>) {
  using R = ExportRedactedEnvFileRequest;
  return json_record<R>(
      "ExportRedactedEnvFileRequest", json_field("source_env_file_id", &R::source_env_file_id),
      json_field("target_relative_path", &R::target_relative_path), json_field("value_mode", &R::value_mode));
}

// The fill value of a value mode, after trimming white space: "placeholder"
// gives kPlaceholderFillValue, "empty" and "" the empty text; anything else
// (letter case counts) is Message kInvalidValueMode.
Result<std::string> parse_value_mode(std::string_view value_mode);

// One stored key of a file; the line number only orders the rows.
struct KeyLineRow {
  std::string key_name;
  std::int64_t line_number = 0;

  bool operator==(const KeyLineRow&) const = default;
};

// The stored keys of the file by line number, then key name. Empty for an
// id without entries.
Result<std::vector<KeyLineRow>> key_lines_of_file(Connection& connection, std::string_view env_file_id);

// env_line_for_value of each row's key and the fill, each with its line feed,
// in order, nothing else ("" for no rows).
Result<std::string> render_env_lines(const std::vector<KeyLineRow>& rows, std::string_view fill_value);

// Message "{relative_path} already exists; choose a new env file path".
AppError target_exists_error(std::string_view relative_path);

// Brings the stored project in line with its folder after one of its files
// was written: scan, the writer's leftovers removed beside the env files
// found (write_leftovers.h), persist, a snapshot of the whole project under
// `reason`, and the detail as it now stands, with the files the storing kept
// (persist_scan). The first failure is returned
// unchanged. Opens no transaction; inside the caller's, the detail shows the
// uncommitted state. The caller holds the database lock.
Result<ProjectDetail> rescan_after_write(Connection& connection, const SecretBuffer& key,
                                         std::string_view project_id, std::string_view root_path,
                                         std::string_view reason);

// The command bodies; each answers the detail of the source's project. Checks
// in this order, the first failure wins: (value mode,) NotFound "env file",
// the target path's rule, the source's read and external-change guard, (the
// stored keys,) a target that exists, or that the project stores as a file
// never read from disk (a bundle's, whose values would be replaced), both
// target_exists_error. Nothing is written before all of them passed. The
// checks, the reads they make and the content's build run inside the same
// "BEGIN IMMEDIATE" ... "COMMIT" that creates the file and rescans the
// project, so an edit that another process committed before it is met by the
// guard or is in the content. The caller holds the database lock and no
// transaction.

// A byte-for-byte copy of the source file as it is on disk, under the reason
// "Created {new} from {source}".
Result<ProjectDetail> create_env_file_from_existing(Connection& connection, const SecretBuffer& key,
                                                    const CreateEnvFileFromExistingRequest& request);

// The example's stored keys with the fill value, under "Created {new} from {example}".
Result<ProjectDetail> create_env_file_from_example(Connection& connection, const SecretBuffer& key,
                                                   const CreateEnvFileFromExampleRequest& request);

// As create_env_file_from_example, under "Exported {new} from {source}".
Result<ProjectDetail> export_redacted_env_file(Connection& connection, const SecretBuffer& key,
                                               const ExportRedactedEnvFileRequest& request);

}  // namespace keyloft
