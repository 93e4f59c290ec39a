/*
 * Compares secrets across env files or across snapshots and reports, per key, whether they agree,
 * without giving out a value. Both entry points decrypt into a KeyTable, keyed by row and then by
 * column id, and pass it with the column list to build_rows. build_row then walks the columns in
 * the order asked for, so each row has one cell per column, and derives the row's verdict. The
 * results hold masks and statuses, which write_comparison turns into the JSON reply; the plain
 * values stay in the table and go with it.
 */
#include "modules/analysis/comparison.h"

#include <openssl/crypto.h>

#include <functional>
#include <map>
#include <utility>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"
#include "modules/workspace/crypto.h"

namespace keyloft {

namespace {

// One key in one column, as the comparison needs it. The flags are the
// entry's stored ones (env files only), not recomputed from the value.
struct ComparedValue {
  // Decrypted plain text, used here for comparing and for choosing the mask.
  SecretBuffer value;
  bool is_empty = false;
  bool is_placeholder = false;
};

// Row key -> column id -> value. std::string orders by unsigned byte, which
// is the row order of the reply.
using KeyTable = std::map<std::string, std::map<std::string, ComparedValue, std::less<>>>;

// Chooses the rules for statuses. Env files use the stored flags and let a gap decide the row;
// snapshots know no placeholder and ignore gaps in the verdict.
enum class Vocabulary { EnvFiles, Snapshots };

// Equal lengths are compared without an early exit, so the time taken does
// not tell how much of two secrets agrees.
bool same_secret(const SecretBuffer& a, const SecretBuffer& b) {
  if (a.size() != b.size()) return false;
  // Two empty values are equal, and their data pointers need not be usable, so they are not handed
  // to CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Builds one row in a single pass over the columns. The caller's table holds a row key only once
// some column has it, so at least one cell is not missing. Example for env files: values "a", "a"
// and no entry give two hidden cells, one missing cell and the row status Missing, although the
// values found agree.
ComparisonRow build_row(const std::string& row_key,
                        const std::map<std::string, ComparedValue, std::less<>>& found,
                        const std::vector<ComparisonColumn>& columns, Vocabulary vocabulary) {
  ComparisonRow row;
  row.key_name = row_key;
  row.cells.reserve(columns.size());
  bool any_missing = false;
  bool any_empty = false;
  bool any_placeholder = false;
  // Points into `found`, which outlives the loop. Comparing each later value with the first is
  // enough, since equality with the first implies equality among them all.
  const SecretBuffer* first_value = nullptr;
  bool values_differ = false;

  for (const ComparisonColumn& column : columns) {
    ComparisonCell cell;
    cell.env_file_id = column.id;
    auto it = found.find(column.id);
    if (it == found.end()) {
      any_missing = true;
      cell.masked_value = kMaskMissing;
      cell.status = CellStatus::Missing;
      row.cells.push_back(std::move(cell));
      continue;
    }
    const ComparedValue& compared = it->second;
    if (first_value == nullptr) {
      first_value = &compared.value;
    } else if (!same_secret(*first_value, compared.value)) {
      values_differ = true;
    }
    // The mask follows the decrypted value, while for env files the status below follows the
    // stored flags.
    cell.masked_value = compared.value.empty() ? kMaskEmpty : kMaskHidden;
    if (vocabulary == Vocabulary::EnvFiles) {
      any_empty = any_empty || compared.is_empty;
      any_placeholder = any_placeholder || compared.is_placeholder;
      // Empty wins over placeholder when both flags are set.
      cell.status = compared.is_empty         ? CellStatus::Empty
                    : compared.is_placeholder ? CellStatus::Placeholder
                                              : CellStatus::Present;
    } else {
      cell.status = compared.value.empty() ? CellStatus::Empty : CellStatus::Present;
    }
    row.cells.push_back(std::move(cell));
  }

  // True also when just one column has the key, so a key found in one of three snapshots is
  // reported as Same.
  const bool one_distinct_value = first_value != nullptr && !values_differ;
  if (vocabulary == Vocabulary::EnvFiles) {
    // The order is the precedence: a gap outranks an empty value, that outranks a placeholder, and
    // the values count only when none of these occurs. Two equal placeholders therefore give
    // Placeholder, not Same.
    row.status = any_missing          ? RowStatus::Missing
                 : any_empty          ? RowStatus::Empty
                 : any_placeholder    ? RowStatus::Placeholder
                 : one_distinct_value ? RowStatus::Same
                                      : RowStatus::Different;
  } else {
    // Snapshots that lack the row key do not take part in the verdict.
    row.status = one_distinct_value ? RowStatus::Same : RowStatus::Different;
  }
  return row;
}

std::vector<ComparisonRow> build_rows(const KeyTable& table, const std::vector<ComparisonColumn>& columns,
                                      Vocabulary vocabulary) {
  std::vector<ComparisonRow> rows;
  rows.reserve(table.size());
  for (const auto& [row_key, found] : table) rows.push_back(build_row(row_key, found, columns, vocabulary));
  return rows;
}

}  // namespace

std::string_view cell_status_name(CellStatus status) {
  switch (status) {
    case CellStatus::Present: return "present";
    case CellStatus::Empty: return "empty";
    case CellStatus::Placeholder: return "placeholder";
    case CellStatus::Missing: return "missing";
  }
  // Reached only by a number outside the enumeration; the switch has no default, so compilers can
  // warn about a value left out of it.
  return "missing";
}

std::string_view row_status_name(RowStatus status) {
  switch (status) {
    case RowStatus::Same: return "same";
    case RowStatus::Different: return "different";
    case RowStatus::Missing: return "missing";
    case RowStatus::Empty: return "empty";
    case RowStatus::Placeholder: return "placeholder";
  }
  return "different";
}

// Works in two passes: the first settles which ids exist and fixes the column order, the second
// reads and decrypts the entries of those files. A database or decryption error in either ends the
// whole comparison. An id given twice yields two columns with equal cells.
Result<ComparisonResult> compare_env_files(Connection& connection, const SecretBuffer& key,
                                           const std::vector<std::string>& env_file_ids) {
  ComparisonResult result;
  {
    KL_ASSIGN_OR_RETURN(Statement lookup,
                        connection.prepare("SELECT id, relative_path FROM env_files WHERE id = ?1"));
    for (const std::string& id : env_file_ids) {
      // The statement is reused for each id, and SQLite refuses a new binding until a statement
      // that has been stepped is reset.
      lookup.reset();
      lookup.bind(1, id);
      KL_ASSIGN_OR_RETURN(bool found, lookup.step());
      // An id that names nothing (a file removed since the interface listed
      // it) is left out rather than failing the comparison of the others.
      if (!found) continue;
      ComparisonColumn column;
      KL_ASSIGN_OR_RETURN(column.id, lookup.text(0));
      KL_ASSIGN_OR_RETURN(column.relative_path, lookup.text(1));
      result.env_files.push_back(std::move(column));
    }
  }

  KL_ASSIGN_OR_RETURN(Statement entries,
                      connection.prepare("SELECT ef.project_id, ef.id, ee.key_name, ee.value_nonce, "
                                         "ee.value_ciphertext, ee.value_tag, ee.is_empty, ee.is_placeholder "
                                         "FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id "
                                         "WHERE ef.id = ?1 ORDER BY ee.key_name"));
  KeyTable table;
  for (const ComparisonColumn& column : result.env_files) {
    entries.reset();
    entries.bind(1, column.id);
    while (true) {
      KL_ASSIGN_OR_RETURN(bool row, entries.step());
      if (!row) break;
      KL_ASSIGN_OR_RETURN(std::string project_id, entries.text(0));
      KL_ASSIGN_OR_RETURN(std::string env_file_id, entries.text(1));
      KL_ASSIGN_OR_RETURN(std::string key_name, entries.text(2));
      KL_ASSIGN_OR_RETURN(std::string nonce, entries.text(3));
      KL_ASSIGN_OR_RETURN(std::string ciphertext, entries.text(4));
      KL_ASSIGN_OR_RETURN(std::string tag, entries.text(5));
      KL_ASSIGN_OR_RETURN(std::int64_t is_empty, entries.integer(6));
      KL_ASSIGN_OR_RETURN(std::int64_t is_placeholder, entries.integer(7));
      ComparedValue compared;
      // The ids and the key name go in along with the ciphertext, so they must be the stored ones
      // of this very entry.
      KL_ASSIGN_OR_RETURN(compared.value, decrypt_entry_value(key, project_id, env_file_id, key_name, nonce,
                                                              ciphertext, tag));
      compared.is_empty = is_empty == 1;
      compared.is_placeholder = is_placeholder == 1;
      // The name and the file id are moved only here, after decrypt_entry_value has read them.
      table[std::move(key_name)][std::move(env_file_id)] = std::move(compared);
    }
  }
  result.rows = build_rows(table, result.env_files, Vocabulary::EnvFiles);
  return result;
}

Result<ComparisonResult> compare_snapshot_payloads(Connection& connection, const SecretBuffer& key,
                                                   const std::vector<std::string>& snapshot_ids) {
  ComparisonResult result;
  KeyTable table;
  for (const std::string& id : snapshot_ids) {
    KL_ASSIGN_OR_RETURN(LoadedSnapshot snapshot, load_snapshot_payload(connection, key, id));
    // A snapshot has no path, so its reason takes the place of relative_path in the column.
    result.env_files.push_back(ComparisonColumn{id, std::move(snapshot.reason)});
    for (SnapshotFilePayload& file : snapshot.payload.env_files) {
      for (SnapshotEntryPayload& entry : file.entries) {
        // The path is part of the row key because one snapshot holds several files: API_KEY in
        // .env and in .env.local gives the rows ".env:API_KEY" and ".env.local:API_KEY".
        std::string row_key;
        row_key.reserve(file.relative_path.size() + 1 + entry.key_name.size());
        row_key.append(file.relative_path).append(":").append(entry.key_name);
        // The value is moved out of the payload, not copied, and both flags stay false, as
        // snapshots do not use them.
        table[std::move(row_key)][id] = ComparedValue{std::move(entry.value)};
      }
    }
  }
  result.rows = build_rows(table, result.env_files, Vocabulary::Snapshots);
  return result;
}

// ordered_json keeps the fields in the order they are set here. Starting from array() makes an
// empty comparison read {"env_files":[],"rows":[]}, where a default-made value would be null.
nlohmann::ordered_json write_comparison(const ComparisonResult& result) {
  using ordered_json = nlohmann::ordered_json;
  ordered_json columns = ordered_json::array();
  for (const ComparisonColumn& column : result.env_files) {
    ordered_json json = ordered_json::object();
    json["id"] = column.id;
    json["relative_path"] = column.relative_path;
    columns.push_back(std::move(json));
  }
  ordered_json rows = ordered_json::array();
  for (const ComparisonRow& row : result.rows) {
    ordered_json cells = ordered_json::array();
    for (const ComparisonCell& cell : row.cells) {
      ordered_json json = ordered_json::object();
      json["env_file_id"] = cell.env_file_id;
      json["masked_value"] = cell.masked_value;
      // Always null: the field is in the reply, but a comparison does not reveal the secret.
      json["value"] = nullptr;
      json["status"] = cell_status_name(cell.status);
      cells.push_back(std::move(json));
    }
    ordered_json json = ordered_json::object();
    json["key_name"] = row.key_name;
    json["cells"] = std::move(cells);
    json["status"] = row_status_name(row.status);
    rows.push_back(std::move(json));
  }
  ordered_json json = ordered_json::object();
  json["env_files"] = std::move(columns);
  json["rows"] = std::move(rows);
  return json;
}

}  // namespace keyloft
