#include "modules/projects/project_views.h"

#include <bit>
#include <unordered_map>
#include <utility>

#include "modules/database/connection.h"
#include "modules/database/row_reader.h"
#include "shared/app_state.h"
#include "shared/json/json_record_writer.h"
#include "shared/text_map.h"

namespace keyloft {

namespace {

// The summary of the one project `project_id`, or none: the list's numbers,
// counted in one statement without reading any other project.
Result<std::optional<ProjectSummary>> find_project_summary(Connection& connection,
                                                           std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(
      Statement query,
      connection.prepare("SELECT p.id AS id, p.name AS name, p.root_path AS root_path, "
                         "(SELECT COUNT(*) FROM env_files f WHERE f.project_id = p.id) AS env_file_count, "
                         "(SELECT COUNT(*) FROM env_entries e JOIN env_files f "
                         "ON e.env_file_id = f.id WHERE f.project_id = p.id) AS key_count, "
                         "(SELECT COUNT(*) FROM health_findings h WHERE h.project_id = p.id) "
                         "AS health_issue_count, "
                         "p.last_scanned_at AS last_scanned_at FROM projects p WHERE p.id = ?1"));
  query.bind(1, project_id);
  KL_ASSIGN_OR_RETURN(std::vector<ProjectSummary> found, read_rows<ProjectSummary>(query));
  if (found.empty()) return std::optional<ProjectSummary>();
  return std::optional<ProjectSummary>(std::move(found.front()));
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
  RowCountsByText(std::string_view table, std::string_view column)
      : table_(table),
        column_name_(column),
        count_sql_("SELECT COUNT(*) FROM " + table_ + " WHERE " + column_name_ + " = ?1") {}

  // Called before each read with the connection's data version. The first
  // finds where the counted column stands in the table's rows, which is how
  // a row change gives its values.
  Status begin_read(Connection& connection, std::int64_t version) {
    if (!column_) {
      KL_ASSIGN_OR_RETURN(Statement place,
                          connection.prepare("SELECT cid FROM pragma_table_info(?1) WHERE name = ?2"));
      place.bind(1, table_).bind(2, column_name_);
      KL_ASSIGN_OR_RETURN(const bool found, place.step());
      if (!found) return AppError::database("no such column: " + table_ + "." + column_name_);
      KL_ASSIGN_OR_RETURN(column_, place.integer(0));
    }
    keeping_ = !connection.in_transaction();
    if (version_ == version) return {};
    counts_.clear();
    version_ = version;
    return {};
  }

  // What counts the rows holding one text, its one parameter.
  const std::string& count_sql() const { return count_sql_; }

  // The number of rows holding `text`: the kept one, else what `query`
  // (prepared from count_sql()) answers.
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
    // Counts are kept only after the column was found.
    if (counts_.empty()) return;
    forget(change.old_text(static_cast<int>(*column_)));
    forget(change.new_text(static_cast<int>(*column_)));
  }
  void committed() override {}
  void rolled_back() override {}

 private:
  void forget(std::optional<std::string_view> text) {
    if (!text) return;
    if (auto kept = counts_.find(*text); kept != counts_.end()) counts_.erase(kept);
  }

  const std::string table_;
  const std::string column_name_;
  const std::string count_sql_;
  std::optional<std::int64_t> column_;
  std::optional<std::int64_t> version_;
  bool keeping_ = false;
  TextMap<std::int64_t> counts_;
};

class EntryCountsByFile final : public RowCountsByText {
 public:
  static constexpr std::string_view kTable = "env_entries";
  EntryCountsByFile() : RowCountsByText(kTable, "env_file_id") {}
};
class FindingCountsByProject final : public RowCountsByText {
 public:
  static constexpr std::string_view kTable = "health_findings";
  FindingCountsByProject() : RowCountsByText(kTable, "project_id") {}
};

// The rows of `query` for the one env file `env_file_id`.
template <class Record>
Result<std::vector<Record>> read_rows_of_file(Statement& query, const std::string& env_file_id) {
  query.reset();
  query.bind(1, env_file_id);
  return read_rows<Record>(query);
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
  KL_ASSIGN_OR_RETURN(std::vector<EnvFileDetail> details, read_rows<EnvFileDetail>(files));
  for (EnvFileDetail& file : details) {
    KL_ASSIGN_OR_RETURN(file.entries, read_rows_of_file<MaskedEnvEntry>(entries, file.id));
    for (MaskedEnvEntry& entry : file.entries)
      entry.masked_value = std::string(entry.is_empty ? kEmptyValueMask : kMaskedValue);
    KL_ASSIGN_OR_RETURN(file.parse_issues, read_rows_of_file<StoredParseIssue>(issues, file.id));
  }
  return details;
}

}  // namespace

Result<std::vector<ProjectSummary>> list_project_summaries(Connection& connection) {
  KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
  auto& keys_by_file = connection.row_watcher<EntryCountsByFile>(EntryCountsByFile::kTable);
  auto& findings_by_project = connection.row_watcher<FindingCountsByProject>(FindingCountsByProject::kTable);
  KL_TRY(keys_by_file.begin_read(connection, version));
  KL_TRY(findings_by_project.begin_read(connection, version));

  // SQLite orders NULL below every text, so a project never scanned sorts
  // last when descending.
  KL_ASSIGN_OR_RETURN(Statement projects,
                      connection.prepare("SELECT id, name, root_path, last_scanned_at FROM projects "
                                         "ORDER BY last_scanned_at DESC, name ASC"));
  // The counts are left to the loops below.
  KL_ASSIGN_OR_RETURN(std::vector<ProjectSummary> summaries, read_rows<ProjectSummary>(projects));
  // Made once the vector no longer moves its elements.
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) index_of.emplace(summaries[i].id, i);

  KL_ASSIGN_OR_RETURN(Statement files, connection.prepare("SELECT id, project_id FROM env_files"));
  KL_ASSIGN_OR_RETURN(Statement count_entries, connection.prepare(keys_by_file.count_sql()));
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

  KL_ASSIGN_OR_RETURN(Statement count_findings, connection.prepare(findings_by_project.count_sql()));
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
  return read_rows<HealthFinding>(query);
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
  bytes += kRecordBytes * (detail.git.size() + detail.snapshots.size() + detail.kept.size());
  return bytes;
}

void write_kept_member(JsonWriter& out, const std::vector<KeptEnvFile>& kept) {
  if (kept.empty()) return;
  out.key("kept");
  write_json_as(out, kept);
}

Result<CommandResult> reply_project_detail(Result<ProjectDetail> detail) {
  if (!detail.ok()) return std::move(detail).error();
  JsonWriter out;
  // Rounded up to a power of two: the detail of a project that grows by a
  // snapshot an edit then asks for the same block as the reply before it,
  // which the allocator hands back as it is, instead of a slightly larger
  // one that it takes fresh from the system on every call.
  out.reserve(std::bit_ceil(project_detail_json_size(detail.value())));
  out.begin_object();
  write_json_members(out, detail.value());
  write_kept_member(out, detail->kept);
  out.end_object();
  return written_reply(out);
}

Result<CommandResult> list_projects(AppState& state) {
  std::vector<ProjectSummary> summaries;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
    KL_ASSIGN_OR_RETURN(summaries, list_project_summaries(**database));
  }
  JsonWriter out;
  write_json_as(out, summaries);
  return written_reply(out);
}

Result<CommandResult> run_health_check(AppState& state, std::string_view project_id) {
  std::vector<HealthFinding> findings;
  {
    KL_ASSIGN_OR_RETURN(auto database, lock_database(state));
    KL_ASSIGN_OR_RETURN(findings, list_health_findings(**database, project_id));
  }
  JsonWriter out;
  write_json_as(out, findings);
  return written_reply(out);
}

}  // namespace keyloft
