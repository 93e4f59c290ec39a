// What the interface is shown about stored projects: the project list with
// its counts and the full detail of one project (env files with masked
// entries and parse issues, health and git-safety findings, snapshots). The
// detail is the reply of most commands that import, change or show a
// project. Nothing here reads a stored value, encrypted or not: an entry
// carries a fixed mask, so these views work while the workspace is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "modules/projects/git_safety.h"
#include "modules/projects/kept_env_file.h"
#include "modules/snapshots/snapshots.h"
#include "shared/app_error.h"
#include "shared/json/json_layout.h"
#include "shared/json/json_writer.h"

namespace keyloft {

class AppState;
class Connection;

// The mask of every entry whose value is not empty, whatever its length.
inline constexpr std::string_view kMaskedValue = "********";
// The mask of an entry whose value is empty.
inline constexpr std::string_view kEmptyValueMask = "empty";

// Each record below declares its fields once. Its JSON form has a member a
// field in that order under the field's name, absent texts as null
// (write_json_as, shared/json/json_record_writer.h), and rows are read into
// it by column name (read_rows, modules/database/row_reader.h): a query
// names its columns as the fields are named.

// One project with its counts.
struct ProjectSummary {
  std::string id;
  std::string name;
  std::string root_path;
  std::int64_t env_file_count = 0;
  // Every stored entry of every env file of the project (a key held by three
  // files counts three times).
  std::int64_t key_count = 0;
  // Stored health findings of every severity; git-safety findings are not counted.
  std::int64_t health_issue_count = 0;
  std::optional<std::string> last_scanned_at;

  bool operator==(const ProjectSummary&) const = default;
};
constexpr auto json_layout(std::type_identity<ProjectSummary>) {
  using R = ProjectSummary;
  return json_record<R>(
      "ProjectSummary", json_field("id", &R::id), json_field("name", &R::name),
      json_field("root_path", &R::root_path), json_field("env_file_count", &R::env_file_count),
      json_field("key_count", &R::key_count), json_field("health_issue_count", &R::health_issue_count),
      json_field("last_scanned_at", &R::last_scanned_at));
}

// One entry without its value.
struct MaskedEnvEntry {
  std::string id;
  std::string env_file_id;
  std::string key_name;
  // kEmptyValueMask for an empty value, kMaskedValue otherwise.
  std::string masked_value;
  // Always none: no view shows a part of a value.
  std::optional<std::string> value_preview;
  bool is_secret = false;
  bool is_empty = false;
  bool is_placeholder = false;
  std::int64_t line_number = 0;
  std::string updated_at;

  bool operator==(const MaskedEnvEntry&) const = default;
};
constexpr auto json_layout(std::type_identity<MaskedEnvEntry>) {
  using R = MaskedEnvEntry;
  return json_record<R>(
      "MaskedEnvEntry", json_field("id", &R::id), json_field("env_file_id", &R::env_file_id),
      json_field("key_name", &R::key_name), json_field("masked_value", &R::masked_value),
      json_field("value_preview", &R::value_preview), json_field("is_secret", &R::is_secret),
      json_field("is_empty", &R::is_empty), json_field("is_placeholder", &R::is_placeholder),
      json_field("line_number", &R::line_number), json_field("updated_at", &R::updated_at));
}

struct StoredParseIssue {
  std::string id;
  std::string env_file_id;
  std::string issue_type;
  std::int64_t line_number = 0;
  std::string message;

  bool operator==(const StoredParseIssue&) const = default;
};
constexpr auto json_layout(std::type_identity<StoredParseIssue>) {
  using R = StoredParseIssue;
  return json_record<R>("StoredParseIssue", json_field("id", &R::id),
                        json_field("env_file_id", &R::env_file_id), json_field("issue_type", &R::issue_type),
                        json_field("line_number", &R::line_number), json_field("message", &R::message));
}

struct EnvFileDetail {
  std::string id;
  std::string relative_path;
  std::string environment_name;
  std::string file_hash;
  bool exists_on_disk = false;
  std::optional<std::string> last_modified_at;
  // Ascending by line number, then key name.
  std::vector<MaskedEnvEntry> entries;
  // Ascending by line number.
  std::vector<StoredParseIssue> parse_issues;
};
constexpr auto json_layout(std::type_identity<EnvFileDetail>) {
  using R = EnvFileDetail;
  return json_record<R>(
      "EnvFileDetail", json_field("id", &R::id), json_field("relative_path", &R::relative_path),
      json_field("environment_name", &R::environment_name), json_field("file_hash", &R::file_hash),
      json_field("exists_on_disk", &R::exists_on_disk), json_field("last_modified_at", &R::last_modified_at),
      json_field("entries", &R::entries), json_field("parse_issues", &R::parse_issues));
}

// A stored health finding (a `health_findings` row without `created_at`).
struct HealthFinding {
  std::string id;
  std::string project_id;
  std::optional<std::string> env_file_id;
  // Absent for "duplicate" findings.
  std::optional<std::string> key_name;
  std::string severity;
  std::string finding_type;
  std::string message;

  bool operator==(const HealthFinding&) const = default;
};
constexpr auto json_layout(std::type_identity<HealthFinding>) {
  using R = HealthFinding;
  return json_record<R>("HealthFinding", json_field("id", &R::id), json_field("project_id", &R::project_id),
                        json_field("env_file_id", &R::env_file_id), json_field("key_name", &R::key_name),
                        json_field("severity", &R::severity), json_field("finding_type", &R::finding_type),
                        json_field("message", &R::message));
}

struct ProjectDetail {
  ProjectSummary project;
  // Ascending by relative path.
  std::vector<EnvFileDetail> env_files;
  // In the order of list_health_findings.
  std::vector<HealthFinding> health;
  // In the order of list_git_findings.
  std::vector<GitFinding> git;
  // Newest first.
  SnapshotSummaryList snapshots;
  // What the scan that ended the command kept (persist_scan); empty for a
  // detail only loaded. Not a member of the detail's record: the replies
  // write it beside the record's members (write_kept_member).
  std::vector<KeptEnvFile> kept;
};
constexpr auto json_layout(std::type_identity<ProjectDetail>) {
  using R = ProjectDetail;
  return json_record<R>("ProjectDetail", json_field("project", &R::project),
                        json_field("env_files", &R::env_files), json_field("health", &R::health),
                        json_field("git", &R::git), json_field("snapshots", &R::snapshots));
}

// Every project's summary: most recently scanned first, then by name (byte
// order); projects never scanned come last.
Result<std::vector<ProjectSummary>> list_project_summaries(Connection& connection);

// The project's stored health findings by severity descending as text
// (warning, info, error), then finding type, then key name (byte order, a
// missing key name first). An unknown project gives an empty list.
Result<std::vector<HealthFinding>> list_health_findings(Connection& connection, std::string_view project_id);

// The project in full, read in one pass without a transaction of its own, so
// inside a caller's transaction it sees that transaction's writes. NotFound
// "project" when no project has the id; any database failure fails the whole
// load. The caller holds the database lock.
Result<ProjectDetail> load_project_detail(Connection& connection, std::string_view project_id);

// About how many bytes the JSON of `detail` takes, so that its writer can
// make room once rather than grow through a large reply.
std::size_t project_detail_json_size(const ProjectDetail& detail);

// The member "kept", the records of `kept`, written into the object that
// `out` has open, and only when there is one: every reply without a copy
// keeps its bytes.
void write_kept_member(JsonWriter& out, const std::vector<KeptEnvFile>& kept);

// The one reply of every command that answers a project detail: the
// detail's JSON text, with its `kept` as a last member when there is one,
// or the error unchanged.
Result<CommandResult> reply_project_detail(Result<ProjectDetail> detail);

// Command bodies; both work while the workspace is locked and take the
// database lock only while they query.

// Every project's summary as a JSON array.
Result<CommandResult> list_projects(AppState& state);
// The stored health findings of the project as a JSON array; runs no analysis.
Result<CommandResult> run_health_check(AppState& state, std::string_view project_id);

}  // namespace keyloft
