#include "modules/analysis/key_search.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "modules/database/connection.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

void write_key_search_hits(JsonWriter& out, const std::vector<KeySearchHit>& hits) {
  out.begin_array();
  for (const KeySearchHit& hit : hits) {
    out.begin_object();
    out.key("project_id");
    out.string(hit.project_id);
    out.key("project_name");
    out.string(hit.project_name);
    out.key("env_file_id");
    out.string(hit.env_file_id);
    out.key("relative_path");
    out.string(hit.relative_path);
    out.key("key_name");
    out.string(hit.key_name);
    out.key("line_number");
    out.integer(hit.line_number);
    out.key("status");
    out.string(hit.status);
    out.end_object();
  }
  out.end_array();
}

namespace {

// Where an env file sits: its path and its project.
struct FilePlace {
  std::string relative_path;
  std::string project_id;
  std::string project_name;
};

Result<std::unordered_map<std::string, FilePlace>> read_file_places(Connection& connection) {
  KL_ASSIGN_OR_RETURN(Statement files,
                      connection.prepare("SELECT ef.id, ef.relative_path, p.id, p.name FROM env_files ef "
                                         "JOIN projects p ON p.id = ef.project_id"));
  std::unordered_map<std::string, FilePlace> places;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, files.step());
    if (!row) break;
    KL_ASSIGN_OR_RETURN(std::string id, files.text(0));
    FilePlace where;
    KL_ASSIGN_OR_RETURN(where.relative_path, files.text(1));
    KL_ASSIGN_OR_RETURN(where.project_id, files.text(2));
    KL_ASSIGN_OR_RETURN(where.project_name, files.text(3));
    places.emplace(std::move(id), std::move(where));
  }
  return places;
}

}  // namespace

Result<std::vector<KeySearchHit>> search_env_keys(Connection& connection, std::string_view query) {
  std::string pattern;
  const std::string_view trimmed = trim_white_space(query);
  pattern.reserve(trimmed.size() + 2);
  // Deliberately not escaped: a "%" or "_" typed into the search keeps its
  // wildcard meaning, so "%" lists every key. Being bound, it can change
  // only what matches, never the statement.
  pattern.append("%").append(trimmed).append("%");

  // The pattern is matched once per distinct key name (a walk of the name
  // index) and the entries are then reached from the matching names through
  // the same index, so the cost follows the names and the hits, not the
  // number of files times the number of matching names.
  KL_ASSIGN_OR_RETURN(
      Statement matching,
      connection.prepare("SELECT ee.env_file_id, ee.key_name, ee.line_number, "
                         "CASE WHEN ee.is_empty = 1 THEN 'empty' "
                         "WHEN ee.is_placeholder = 1 THEN 'placeholder' ELSE 'present' END "
                         "FROM (SELECT DISTINCT key_name FROM env_entries WHERE key_name LIKE ?1) AS names "
                         "CROSS JOIN env_entries ee ON ee.key_name = names.key_name"));
  matching.bind(1, pattern);
  // Every file's place, read in one pass once the first hit needs it: there
  // are far fewer files than entries, whose names were all walked already.
  std::optional<std::unordered_map<std::string, FilePlace>> places;
  std::vector<KeySearchHit> hits;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, matching.step());
    if (!row) break;
    if (!places) {
      KL_ASSIGN_OR_RETURN(auto read, read_file_places(connection));
      places = std::move(read);
    }
    KL_ASSIGN_OR_RETURN(std::string env_file_id, matching.text(0));
    // A file whose project is gone is no hit, as an inner join would drop it.
    const auto found = places->find(env_file_id);
    if (found == places->end()) continue;
    const FilePlace& where = found->second;
    KeySearchHit hit;
    hit.project_id = where.project_id;
    hit.project_name = where.project_name;
    hit.env_file_id = std::move(env_file_id);
    hit.relative_path = where.relative_path;
    KL_ASSIGN_OR_RETURN(hit.key_name, matching.text(1));
    KL_ASSIGN_OR_RETURN(hit.line_number, matching.integer(2));
    KL_ASSIGN_OR_RETURN(hit.status, matching.text(3));
    hits.push_back(std::move(hit));
  }
  // Byte order, as SQLite's BINARY collation compares. The project id last
  // only makes the order of equal hits (two projects of the same name holding
  // the same file and key) repeatable; nothing else can tie.
  std::sort(hits.begin(), hits.end(), [](const KeySearchHit& a, const KeySearchHit& b) {
    if (int c = a.project_name.compare(b.project_name); c != 0) return c < 0;
    if (int c = a.relative_path.compare(b.relative_path); c != 0) return c < 0;
    if (int c = a.key_name.compare(b.key_name); c != 0) return c < 0;
    return a.project_id < b.project_id;
  });
  return hits;
}

}  // namespace keyloft
