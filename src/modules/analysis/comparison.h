// Side-by-side comparison of stored env files, or of version snapshots, key by
// key: one column per compared file or snapshot and one row per key, each cell
// telling whether the column holds the key and whether its value is empty
// (or, for env files, a placeholder), each row whether the columns agree.
//
// Every value involved is decrypted, because agreement is a question about
// the plain values, but no value ever leaves this module: the result carries
// fixed masks and statuses only, and the plain values live in wiped buffers
// for the length of one call.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/app_error.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// The masks a cell shows in place of its value.
inline constexpr std::string_view kMaskHidden = "********";
inline constexpr std::string_view kMaskEmpty = "empty";
inline constexpr std::string_view kMaskMissing = "missing";

// Placeholder is given only by env-file comparisons.
enum class CellStatus { Present, Empty, Placeholder, Missing };
// Missing, Empty and Placeholder are given only by env-file comparisons;
// snapshot rows are Same or Different.
enum class RowStatus { Same, Different, Missing, Empty, Placeholder };

// "present", "empty", "placeholder", "missing".
std::string_view cell_status_name(CellStatus status);
// "same", "different", "missing", "empty", "placeholder".
std::string_view row_status_name(RowStatus status);

// A compared env file (heading: its relative path) or snapshot (heading: its
// reason).
struct ComparisonColumn {
  std::string id;
  std::string relative_path;

  bool operator==(const ComparisonColumn&) const = default;
};

// One key in one column. There is deliberately no value member: the JSON
// form writes `value` as null, always.
struct ComparisonCell {
  // The column's id.
  std::string env_file_id;
  // kMaskHidden, kMaskEmpty or kMaskMissing.
  std::string_view masked_value;
  CellStatus status = CellStatus::Missing;

  bool operator==(const ComparisonCell&) const = default;
};

struct ComparisonRow {
  // The key name (env files) or "{relative_path}:{key_name}" (snapshots).
  std::string key_name;
  // One per column, in column order.
  std::vector<ComparisonCell> cells;
  RowStatus status = RowStatus::Same;

  bool operator==(const ComparisonRow&) const = default;
};

struct ComparisonResult {
  // In request order; a repeated id gives a repeated column.
  std::vector<ComparisonColumn> env_files;
  // In ascending byte order of key_name.
  std::vector<ComparisonRow> rows;

  bool operator==(const ComparisonResult&) const = default;
};

// Compares the stored env files `env_file_ids`. An id that names no stored
// file is skipped and makes no column. A cell's status follows the entry's
// stored flags (empty before placeholder), its mask the decrypted value's
// length. A row is the first of: Missing (a column lacks the key), Empty,
// Placeholder (a cell so flagged), Same (one distinct value), Different.
// Any failure (a value that does not decrypt, a database error) fails the
// whole comparison. The caller holds the database lock.
Result<ComparisonResult> compare_env_files(Connection& connection, const SecretBuffer& key,
                                           const std::vector<std::string>& env_file_ids);

// Compares the snapshots `snapshot_ids`; rows are keyed by the file's
// relative path, ":" and the key name, so the same key in two files is two
// rows. A cell is Present or Empty by its value, or Missing; a row is Same
// when the columns holding its key agree, else Different. An unknown id
// fails the whole comparison with Database "Query returned no rows"; the
// errors of load_snapshot_payload pass through. The caller holds the
// database lock.
Result<ComparisonResult> compare_snapshot_payloads(Connection& connection, const SecretBuffer& key,
                                                   const std::vector<std::string>& snapshot_ids);

// The reply form: {"env_files":[{"id","relative_path"}],"rows":[{"key_name",
// "cells":[{"env_file_id","masked_value","value":null,"status"}],"status"}]}.
nlohmann::ordered_json write_comparison(const ComparisonResult& result);

}  // namespace keyloft
