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
#include "modules/snapshots/snapshots.h"
#include "shared/app_error.h"
#include "shared/json/json_writer.h"

namespace keyloft {

class AppState;
class Connection;

// The mask of every entry whose value is not empty, whatever its length.
inline constexpr std::string_view kMaskedValue = "********";
// The mask of an entry whose value is empty.
inline constexpr std::string_view kEmptyValueMask = "empty";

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

// One entry without its value.
struct MaskedEnvEntry {
  std::string id;
  std::string env_file_id;
  std::string key_name;
  // kEmptyValueMask for an empty value, kMaskedValue otherwise.
  std::string masked_value;
  bool is_secret = false;
  bool is_empty = false;
  bool is_placeholder = false;
  std::int64_t line_number = 0;
  std::string updated_at;

  bool operator==(const MaskedEnvEntry&) const = default;
};

struct StoredParseIssue {
  std::string id;
  std::string env_file_id;
  std::string issue_type;
  std::int64_t line_number = 0;
  std::string message;

  bool operator==(const StoredParseIssue&) const = default;
};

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
};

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

// The JSON forms, compact, members in the fixed order of each record,
// absent texts as null.
void write_project_summary(JsonWriter& out, const ProjectSummary& summary);
// The list of `summaries` as a JSON array.
void write_project_summaries(JsonWriter& out, const std::vector<ProjectSummary>& summaries);
void write_masked_entry(JsonWriter& out, const MaskedEnvEntry& entry);
void write_parse_issue(JsonWriter& out, const StoredParseIssue& issue);
void write_env_file_detail(JsonWriter& out, const EnvFileDetail& file);
// The list of `findings` as a JSON array.
void write_health_findings(JsonWriter& out, const std::vector<HealthFinding>& findings);
void write_project_detail(JsonWriter& out, const ProjectDetail& detail);

// About how many bytes the JSON of `detail` takes, so that its writer can
// make room once rather than grow through a large reply.
std::size_t project_detail_json_size(const ProjectDetail& detail);

// The one reply of every command that answers a project detail: the
// detail's JSON text, or the error unchanged.
Result<CommandResult> reply_project_detail(Result<ProjectDetail> detail);

// Command bodies; both work while the workspace is locked and take the
// database lock only while they query.

// Every project's summary as a JSON array.
Result<CommandResult> list_projects(AppState& state);
// The stored health findings of the project as a JSON array; runs no analysis.
Result<CommandResult> run_health_check(AppState& state, std::string_view project_id);

}  // namespace keyloft
