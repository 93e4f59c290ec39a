#include "modules/analysis/key_search.h"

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

Result<std::vector<KeySearchHit>> search_env_keys(Connection& connection, std::string_view query) {
  std::string pattern;
  const std::string_view trimmed = trim_white_space(query);
  pattern.reserve(trimmed.size() + 2);
  // Deliberately not escaped: a "%" or "_" typed into the search keeps its
  // wildcard meaning, so "%" lists every key. Being bound, it can change
  // only what matches, never the statement.
  pattern.append("%").append(trimmed).append("%");

  // The project id last only makes the order of equal hits (two projects of
  // the same name holding the same file and key) repeatable. Projects share
  // most key names, so the pattern is matched once per distinct name (a walk
  // of the name index), and each entry is only looked up among the matching
  // names. The joins go from the few projects and files to their entries,
  // rather than from every hit back to its file and project.
  KL_ASSIGN_OR_RETURN(
      Statement search,
      connection.prepare("WITH names AS MATERIALIZED (SELECT DISTINCT key_name FROM env_entries), "
                         "matching AS MATERIALIZED (SELECT key_name FROM names WHERE key_name LIKE ?1) "
                         "SELECT p.id, p.name, ef.id, ef.relative_path, ee.key_name, ee.line_number, "
                         "CASE WHEN ee.is_empty = 1 THEN 'empty' "
                         "WHEN ee.is_placeholder = 1 THEN 'placeholder' ELSE 'present' END "
                         "FROM projects p CROSS JOIN env_files ef ON ef.project_id = p.id "
                         "CROSS JOIN env_entries ee ON ee.env_file_id = ef.id "
                         "WHERE ee.key_name IN matching "
                         "ORDER BY p.name, ef.relative_path, ee.key_name, p.id"));
  search.bind(1, pattern);
  std::vector<KeySearchHit> hits;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, search.step());
    if (!row) break;
    KeySearchHit hit;
    KL_ASSIGN_OR_RETURN(hit.project_id, search.text(0));
    KL_ASSIGN_OR_RETURN(hit.project_name, search.text(1));
    KL_ASSIGN_OR_RETURN(hit.env_file_id, search.text(2));
    KL_ASSIGN_OR_RETURN(hit.relative_path, search.text(3));
    KL_ASSIGN_OR_RETURN(hit.key_name, search.text(4));
    KL_ASSIGN_OR_RETURN(hit.line_number, search.integer(5));
    KL_ASSIGN_OR_RETURN(hit.status, search.text(6));
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace keyloft
