#include "modules/projects/project_views.h"

#include <utility>

#include "modules/database/connection.h"
#include "shared/app_state.h"

namespace keyloft {

namespace {

using ordered_json = nlohmann::ordered_json;

// The summary columns; the counts are correlated so that one row per project
// comes back, also for a project without files.
constexpr std::string_view kSummarySelect =
    "SELECT p.id, p.name, p.root_path, "
    "(SELECT COUNT(*) FROM env_files f WHERE f.project_id = p.id), "
    "(SELECT COUNT(*) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id "
    "WHERE f.project_id = p.id), "
    "(SELECT COUNT(*) FROM health_findings h WHERE h.project_id = p.id), "
    "p.last_scanned_at "
    "FROM projects p ";

Result<ProjectSummary> read_summary(const Statement& row) {
  ProjectSummary summary;
  KL_ASSIGN_OR_RETURN(summary.id, row.text(0));
  KL_ASSIGN_OR_RETURN(summary.name, row.text(1));
  KL_ASSIGN_OR_RETURN(summary.root_path, row.text(2));
  KL_ASSIGN_OR_RETURN(summary.env_file_count, row.integer(3));
  KL_ASSIGN_OR_RETURN(summary.key_count, row.integer(4));
  KL_ASSIGN_OR_RETURN(summary.health_issue_count, row.integer(5));
  KL_ASSIGN_OR_RETURN(summary.last_scanned_at, row.optional_text(6));
  return summary;
}

// The summary of the one project `project_id`, or none. The same columns and
// counts as the list, so a detail always carries exactly the list's numbers,
// without reading every other project to find one.
Result<std::optional<ProjectSummary>> find_project_summary(Connection& connection,
                                                           std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare(std::string(kSummarySelect) + "WHERE p.id = ?1"));
  query.bind(1, project_id);
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return std::optional<ProjectSummary>();
  KL_ASSIGN_OR_RETURN(ProjectSummary summary, read_summary(query));
  return std::optional<ProjectSummary>(std::move(summary));
}

struct FileStatements {
  Statement entries;
  Statement issues;
};

Result<std::vector<MaskedEnvEntry>> read_entries(Statement& query, const std::string& env_file_id) {
  query.reset();
  query.bind(1, env_file_id);
  std::vector<MaskedEnvEntry> entries;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    MaskedEnvEntry entry;
    KL_ASSIGN_OR_RETURN(entry.id, query.text(0));
    KL_ASSIGN_OR_RETURN(entry.env_file_id, query.text(1));
    KL_ASSIGN_OR_RETURN(entry.key_name, query.text(2));
    KL_ASSIGN_OR_RETURN(std::int64_t is_secret, query.integer(3));
    KL_ASSIGN_OR_RETURN(std::int64_t is_empty, query.integer(4));
    KL_ASSIGN_OR_RETURN(std::int64_t is_placeholder, query.integer(5));
    KL_ASSIGN_OR_RETURN(entry.line_number, query.integer(6));
    KL_ASSIGN_OR_RETURN(entry.updated_at, query.text(7));
    entry.is_secret = is_secret == 1;
    entry.is_empty = is_empty == 1;
    entry.is_placeholder = is_placeholder == 1;
    entry.masked_value = std::string(entry.is_empty ? kEmptyValueMask : kMaskedValue);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<StoredParseIssue>> read_issues(Statement& query, const std::string& env_file_id) {
  query.reset();
  query.bind(1, env_file_id);
  std::vector<StoredParseIssue> issues;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    StoredParseIssue issue;
    KL_ASSIGN_OR_RETURN(issue.id, query.text(0));
    KL_ASSIGN_OR_RETURN(issue.env_file_id, query.text(1));
    KL_ASSIGN_OR_RETURN(issue.issue_type, query.text(2));
    KL_ASSIGN_OR_RETURN(issue.line_number, query.integer(3));
    KL_ASSIGN_OR_RETURN(issue.message, query.text(4));
    issues.push_back(std::move(issue));
  }
  return issues;
}

Result<std::vector<EnvFileDetail>> read_env_files(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement files,
                      connection.prepare("SELECT id, relative_path, environment_name, file_hash, "
                                         "exists_on_disk, last_modified_at FROM env_files "
                                         "WHERE project_id = ?1 ORDER BY relative_path"));
  // The value columns (ciphertext, nonce, tag) and `comment` are never selected.
  KL_ASSIGN_OR_RETURN(Statement entries,
                      connection.prepare("SELECT id, env_file_id, key_name, is_secret, is_empty, "
                                         "is_placeholder, line_number, updated_at FROM env_entries "
                                         "WHERE env_file_id = ?1 ORDER BY line_number, key_name"));
  KL_ASSIGN_OR_RETURN(Statement issues,
                      connection.prepare("SELECT id, env_file_id, issue_type, line_number, message "
                                         "FROM parse_issues WHERE env_file_id = ?1 ORDER BY line_number"));
  files.bind(1, project_id);
  std::vector<EnvFileDetail> details;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, files.step());
    if (!row) break;
    EnvFileDetail file;
    KL_ASSIGN_OR_RETURN(file.id, files.text(0));
    KL_ASSIGN_OR_RETURN(file.relative_path, files.text(1));
    KL_ASSIGN_OR_RETURN(file.environment_name, files.text(2));
    KL_ASSIGN_OR_RETURN(file.file_hash, files.text(3));
    KL_ASSIGN_OR_RETURN(std::int64_t exists_on_disk, files.integer(4));
    KL_ASSIGN_OR_RETURN(file.last_modified_at, files.optional_text(5));
    file.exists_on_disk = exists_on_disk == 1;
    KL_ASSIGN_OR_RETURN(file.entries, read_entries(entries, file.id));
    KL_ASSIGN_OR_RETURN(file.parse_issues, read_issues(issues, file.id));
    details.push_back(std::move(file));
  }
  return details;
}

ordered_json optional_text_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

template <class T>
ordered_json array_json(const std::vector<T>& items) {
  ordered_json array = ordered_json::array();
  for (const T& item : items) array.push_back(item);
  return array;
}

}  // namespace

Result<std::vector<ProjectSummary>> list_project_summaries(Connection& connection) {
  // SQLite orders NULL below every text, so a project never scanned sorts
  // last when descending.
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare(std::string(kSummarySelect) +
                                                          "ORDER BY p.last_scanned_at DESC, p.name ASC"));
  std::vector<ProjectSummary> summaries;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(ProjectSummary summary, read_summary(query));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Result<std::vector<HealthFinding>> list_health_findings(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT id, project_id, env_file_id, key_name, severity, "
                                         "finding_type, message FROM health_findings WHERE project_id = ?1 "
                                         "ORDER BY severity DESC, finding_type ASC, key_name ASC"));
  query.bind(1, project_id);
  std::vector<HealthFinding> findings;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) break;
    HealthFinding finding;
    KL_ASSIGN_OR_RETURN(finding.id, query.text(0));
    KL_ASSIGN_OR_RETURN(finding.project_id, query.text(1));
    KL_ASSIGN_OR_RETURN(finding.env_file_id, query.optional_text(2));
    KL_ASSIGN_OR_RETURN(finding.key_name, query.optional_text(3));
    KL_ASSIGN_OR_RETURN(finding.severity, query.text(4));
    KL_ASSIGN_OR_RETURN(finding.finding_type, query.text(5));
    KL_ASSIGN_OR_RETURN(finding.message, query.text(6));
    findings.push_back(std::move(finding));
  }
  return findings;
}

Result<ProjectDetail> load_project_detail(Connection& connection, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(std::optional<ProjectSummary> summary, find_project_summary(connection, project_id));
  if (!summary) return AppError::not_found("project");
  ProjectDetail detail;
  detail.project = std::move(*summary);
  KL_ASSIGN_OR_RETURN(detail.env_files, read_env_files(connection, project_id));
  KL_ASSIGN_OR_RETURN(detail.health, list_health_findings(connection, project_id));
  KL_ASSIGN_OR_RETURN(detail.git, list_git_findings(connection, project_id));
  KL_ASSIGN_OR_RETURN(detail.snapshots, list_project_snapshots(connection, project_id));
  return detail;
}

void to_json(ordered_json& json, const ProjectSummary& summary) {
  json = ordered_json{{"id", summary.id},
                      {"name", summary.name},
                      {"root_path", summary.root_path},
                      {"env_file_count", summary.env_file_count},
                      {"key_count", summary.key_count},
                      {"health_issue_count", summary.health_issue_count},
                      {"last_scanned_at", optional_text_json(summary.last_scanned_at)}};
}

void to_json(ordered_json& json, const MaskedEnvEntry& entry) {
  json = ordered_json{{"id", entry.id},
                      {"env_file_id", entry.env_file_id},
                      {"key_name", entry.key_name},
                      {"masked_value", entry.masked_value},
                      {"value_preview", nullptr},
                      {"is_secret", entry.is_secret},
                      {"is_empty", entry.is_empty},
                      {"is_placeholder", entry.is_placeholder},
                      {"line_number", entry.line_number},
                      {"updated_at", entry.updated_at}};
}

void to_json(ordered_json& json, const StoredParseIssue& issue) {
  json = ordered_json{{"id", issue.id},
                      {"env_file_id", issue.env_file_id},
                      {"issue_type", issue.issue_type},
                      {"line_number", issue.line_number},
                      {"message", issue.message}};
}

void to_json(ordered_json& json, const EnvFileDetail& file) {
  json = ordered_json{{"id", file.id},
                      {"relative_path", file.relative_path},
                      {"environment_name", file.environment_name},
                      {"file_hash", file.file_hash},
                      {"exists_on_disk", file.exists_on_disk},
                      {"last_modified_at", optional_text_json(file.last_modified_at)},
                      {"entries", array_json(file.entries)},
                      {"parse_issues", array_json(file.parse_issues)}};
}

void to_json(ordered_json& json, const HealthFinding& finding) {
  json = ordered_json{{"id", finding.id},
                      {"project_id", finding.project_id},
                      {"env_file_id", optional_text_json(finding.env_file_id)},
                      {"key_name", optional_text_json(finding.key_name)},
                      {"severity", finding.severity},
                      {"finding_type", finding.finding_type},
                      {"message", finding.message}};
}

void to_json(ordered_json& json, const ProjectDetail& detail) {
  json = ordered_json{{"project", detail.project},
                      {"env_files", array_json(detail.env_files)},
                      {"health", health_findings_json(detail.health)},
                      {"git", git_findings_json(detail.git)},
                      {"snapshots", array_json(detail.snapshots)}};
}

ordered_json health_findings_json(const std::vector<HealthFinding>& findings) {
  return array_json(findings);
}

Result<ordered_json> reply_project_detail(Result<ProjectDetail> detail) {
  if (!detail.ok()) return std::move(detail).error();
  return ordered_json(detail.value());
}

Result<ordered_json> list_projects(AppState& state) {
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  KL_ASSIGN_OR_RETURN(std::vector<ProjectSummary> summaries, list_project_summaries(**database));
  return array_json(summaries);
}

Result<ordered_json> run_health_check(AppState& state, std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
  KL_ASSIGN_OR_RETURN(std::vector<HealthFinding> findings, list_health_findings(**database, project_id));
  return health_findings_json(findings);
}

}  // namespace keyloft
