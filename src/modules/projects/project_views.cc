#include "modules/projects/project_views.h"

#include <bit>
#include <unordered_map>
#include <utility>

#include "modules/database/connection.h"
#include "shared/app_state.h"
#include "shared/text_map.h"

namespace keyloft {

namespace {

// The summary of the one project `project_id`, or none: the list's numbers,
// counted in one statement without reading any other project.
Result<std::optional<ProjectSummary>> find_project_summary(Connection& connection,
                                                           std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT p.id, p.name, p.root_path, "
                         "(SELECT COUNT(*) FROM env_files f WHERE f.project_id = p.id), "
                         "(SELECT COUNT(*) FROM env_entries e JOIN env_files f "
                         "ON e.env_file_id = f.id WHERE f.project_id = p.id), "
                         "(SELECT COUNT(*) FROM health_findings h WHERE h.project_id = p.id), "
                         "p.last_scanned_at FROM projects p WHERE p.id = ?1"));
  query.bind(1, project_id);
  KL_ASSIGN_OR_RETURN(bool row, query.step());
  if (!row) return std::optional<ProjectSummary>();
  ProjectSummary summary;
  KL_ASSIGN_OR_RETURN(summary.id, query.text(0));
  KL_ASSIGN_OR_RETURN(summary.name, query.text(1));
  KL_ASSIGN_OR_RETURN(summary.root_path, query.text(2));
  KL_ASSIGN_OR_RETURN(summary.env_file_count, query.integer(3));
  KL_ASSIGN_OR_RETURN(summary.key_count, query.integer(4));
  KL_ASSIGN_OR_RETURN(summary.health_issue_count, query.integer(5));
  KL_ASSIGN_OR_RETURN(summary.last_scanned_at, query.optional_text(6));
  return std::optional<ProjectSummary>(std::move(summary));
}

// Counts of a table's rows by the text in one of their columns, kept beside
// the connection: the project list is read again after every write, which
// changes the rows of a file or two, so it counts again only the texts whose
// rows changed since. A count goes when a row holding its text is about to be
// inserted, updated or deleted, and every count goes once another connection
// has committed. Only counts read outside a transaction are kept, so each
// kept one is of committed rows: a rollback, or a savepoint's, then undoes
// only changes whose counts went when they were made.
class RowCountsByText : public RowWatcher {
 public:
  explicit RowCountsByText(int column) : column_(column) {}

  // Called before each read with the connection's data version.
  void begin_read(const Connection& connection, std::int64_t version) {
    keeping_ = !connection.in_transaction();
    if (version_ == version) return;
    counts_.clear();
    version_ = version;
  }

  // The number of rows holding `text`: the kept one, else what `query`
  // (one text parameter, one count) answers.
  Result<std::int64_t> count(std::string text, Statement& query) {
    if (auto kept = counts_.find(text); kept != counts_.end()) return kept->second;
    query.reset();
    query.bind(1, text);
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) return no_rows_error();
    KL_ASSIGN_OR_RETURN(const std::int64_t counted, query.integer(0));
    if (keeping_) counts_.emplace(std::move(text), counted);
    return counted;
  }

  void row_changed(const RowChange& change) override {
    if (counts_.empty()) return;
    forget(change.old_text(column_));
    forget(change.new_text(column_));
  }
  void committed() override {}
  void rolled_back() override {}

 private:
  void forget(std::optional<std::string_view> text) {
    if (!text) return;
    if (auto kept = counts_.find(*text); kept != counts_.end()) counts_.erase(kept);
  }

  int column_;
  std::optional<std::int64_t> version_;
  bool keeping_ = false;
  TextMap<std::int64_t> counts_;
};

// Entries by env_file_id, findings by project_id: the second column of each table.
class EntryCountsByFile final : public RowCountsByText {
 public:
  EntryCountsByFile() : RowCountsByText(1) {}
};
class FindingCountsByProject final : public RowCountsByText {
 public:
  FindingCountsByProject() : RowCountsByText(1) {}
};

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

}  // namespace

Result<std::vector<ProjectSummary>> list_project_summaries(Connection& connection) {
  KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
  auto& keys_by_file = connection.row_watcher<EntryCountsByFile>("env_entries");
  auto& findings_by_project = connection.row_watcher<FindingCountsByProject>("health_findings");
  keys_by_file.begin_read(connection, version);
  findings_by_project.begin_read(connection, version);

  // SQLite orders NULL below every text, so a project never scanned sorts
  // last when descending.
  KL_ASSIGN_OR_RETURN(Statement projects,
                      connection.prepare("SELECT id, name, root_path, last_scanned_at FROM projects "
                                         "ORDER BY last_scanned_at DESC, name ASC"));
  std::vector<ProjectSummary> summaries;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, projects.step());
    if (!row) break;
    ProjectSummary summary;
    KL_ASSIGN_OR_RETURN(summary.id, projects.text(0));
    KL_ASSIGN_OR_RETURN(summary.name, projects.text(1));
    KL_ASSIGN_OR_RETURN(summary.root_path, projects.text(2));
    KL_ASSIGN_OR_RETURN(summary.last_scanned_at, projects.optional_text(3));
    summaries.push_back(std::move(summary));
  }
  // Made once the vector no longer moves its elements.
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) index_of.emplace(summaries[i].id, i);

  KL_ASSIGN_OR_RETURN(Statement files, connection.prepare("SELECT id, project_id FROM env_files"));
  KL_ASSIGN_OR_RETURN(Statement count_entries,
                      connection.prepare("SELECT COUNT(*) FROM env_entries WHERE env_file_id = ?1"));
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, files.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(const std::string project_id, files.text(1));
    const auto owner = index_of.find(project_id);
    // A file whose project row is gone would be removed with it; it counts nowhere.
    if (owner == index_of.end()) continue;
    KL_ASSIGN_OR_RETURN(std::string file_id, files.text(0));
    KL_ASSIGN_OR_RETURN(const std::int64_t keys, keys_by_file.count(std::move(file_id), count_entries));
    ProjectSummary& summary = summaries[owner->second];
    summary.env_file_count += 1;
    summary.key_count += keys;
  }

  KL_ASSIGN_OR_RETURN(Statement count_findings,
                      connection.prepare("SELECT COUNT(*) FROM health_findings WHERE project_id = ?1"));
  for (ProjectSummary& summary : summaries) {
    KL_ASSIGN_OR_RETURN(summary.health_issue_count, findings_by_project.count(summary.id, count_findings));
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
  KL_ASSIGN_OR_RETURN(detail.snapshots, load_snapshot_summaries(connection, project_id));
  return detail;
}

void write_project_summary(JsonWriter& out, const ProjectSummary& summary) {
  out.begin_object();
  out.key("id");
  out.string(summary.id);
  out.key("name");
  out.string(summary.name);
  out.key("root_path");
  out.string(summary.root_path);
  out.key("env_file_count");
  out.integer(summary.env_file_count);
  out.key("key_count");
  out.integer(summary.key_count);
  out.key("health_issue_count");
  out.integer(summary.health_issue_count);
  out.key("last_scanned_at");
  out.optional_string(summary.last_scanned_at);
  out.end_object();
}

void write_project_summaries(JsonWriter& out, const std::vector<ProjectSummary>& summaries) {
  out.begin_array();
  for (const ProjectSummary& summary : summaries) write_project_summary(out, summary);
  out.end_array();
}

void write_masked_entry(JsonWriter& out, const MaskedEnvEntry& entry) {
  out.begin_object();
  out.key("id");
  out.string(entry.id);
  out.key("env_file_id");
  out.string(entry.env_file_id);
  out.key("key_name");
  out.string(entry.key_name);
  out.key("masked_value");
  out.string(entry.masked_value);
  out.key("value_preview");
  out.null();
  out.key("is_secret");
  out.boolean(entry.is_secret);
  out.key("is_empty");
  out.boolean(entry.is_empty);
  out.key("is_placeholder");
  out.boolean(entry.is_placeholder);
  out.key("line_number");
  out.integer(entry.line_number);
  out.key("updated_at");
  out.string(entry.updated_at);
  out.end_object();
}

void write_parse_issue(JsonWriter& out, const StoredParseIssue& issue) {
  out.begin_object();
  out.key("id");
  out.string(issue.id);
  out.key("env_file_id");
  out.string(issue.env_file_id);
  out.key("issue_type");
  out.string(issue.issue_type);
  out.key("line_number");
  out.integer(issue.line_number);
  out.key("message");
  out.string(issue.message);
  out.end_object();
}

void write_env_file_detail(JsonWriter& out, const EnvFileDetail& file) {
  out.begin_object();
  out.key("id");
  out.string(file.id);
  out.key("relative_path");
  out.string(file.relative_path);
  out.key("environment_name");
  out.string(file.environment_name);
  out.key("file_hash");
  out.string(file.file_hash);
  out.key("exists_on_disk");
  out.boolean(file.exists_on_disk);
  out.key("last_modified_at");
  out.optional_string(file.last_modified_at);
  out.key("entries");
  out.begin_array();
  for (const MaskedEnvEntry& entry : file.entries) write_masked_entry(out, entry);
  out.end_array();
  out.key("parse_issues");
  out.begin_array();
  for (const StoredParseIssue& issue : file.parse_issues) write_parse_issue(out, issue);
  out.end_array();
  out.end_object();
}

void write_health_findings(JsonWriter& out, const std::vector<HealthFinding>& findings) {
  out.begin_array();
  for (const HealthFinding& finding : findings) {
    out.begin_object();
    out.key("id");
    out.string(finding.id);
    out.key("project_id");
    out.string(finding.project_id);
    out.key("env_file_id");
    out.optional_string(finding.env_file_id);
    out.key("key_name");
    out.optional_string(finding.key_name);
    out.key("severity");
    out.string(finding.severity);
    out.key("finding_type");
    out.string(finding.finding_type);
    out.key("message");
    out.string(finding.message);
    out.end_object();
  }
  out.end_array();
}

void write_project_detail(JsonWriter& out, const ProjectDetail& detail) {
  out.begin_object();
  out.key("project");
  write_project_summary(out, detail.project);
  out.key("env_files");
  out.begin_array();
  for (const EnvFileDetail& file : detail.env_files) write_env_file_detail(out, file);
  out.end_array();
  out.key("health");
  write_health_findings(out, detail.health);
  out.key("git");
  write_git_findings(out, detail.git);
  out.key("snapshots");
  detail.snapshots.write_json(out);
  out.end_object();
}

std::size_t project_detail_json_size(const ProjectDetail& detail) {
  // The member names and the fixed texts of each record, with its ids and
  // time stamps, and what varies a little more besides.
  constexpr std::size_t kEntryBytes = 320;
  constexpr std::size_t kRecordBytes = 256;
  std::size_t bytes = 2 * kRecordBytes + detail.project.root_path.size();
  for (const EnvFileDetail& file : detail.env_files) {
    bytes += kRecordBytes + file.relative_path.size();
    for (const MaskedEnvEntry& entry : file.entries) bytes += kEntryBytes + entry.key_name.size();
    for (const StoredParseIssue& issue : file.parse_issues) bytes += kRecordBytes + issue.message.size();
  }
  for (const HealthFinding& finding : detail.health) bytes += kRecordBytes + finding.message.size();
  bytes += kRecordBytes * (detail.git.size() + detail.snapshots.size());
  return bytes;
}

Result<CommandResult> reply_project_detail(Result<ProjectDetail> detail) {
  if (!detail.ok()) return std::move(detail).error();
  JsonWriter out;
  // Rounded up to a power of two: the detail of a project that grows by a
  // snapshot an edit then asks for the same block as the reply before it,
  // which the allocator hands back as it is, instead of a slightly larger
  // one that it takes fresh from the system on every call.
  out.reserve(std::bit_ceil(project_detail_json_size(detail.value())));
  write_project_detail(out, detail.value());
  return written_reply(out);
}

Result<CommandResult> list_projects(AppState& state) {
  std::vector<ProjectSummary> summaries;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
    KL_ASSIGN_OR_RETURN(summaries, list_project_summaries(**database));
  }
  JsonWriter out;
  write_project_summaries(out, summaries);
  return written_reply(out);
}

Result<CommandResult> run_health_check(AppState& state, std::string_view project_id) {
  std::vector<HealthFinding> findings;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
    KL_ASSIGN_OR_RETURN(findings, list_health_findings(**database, project_id));
  }
  JsonWriter out;
  write_health_findings(out, findings);
  return written_reply(out);
}

}  // namespace keyloft
