// Reordering the keys of one env file. The interface sends the file's whole
// key order after the user dragged one row; rather than rewriting the file in
// that order, the core works out the one entry that was moved (the one
// displaced most) and moves only its line, directly below the line of its new
// predecessor or, when it becomes first, above the first key line. Comments,
// blank lines and every other line keep their text and their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

struct ReorderItem {
  std::string entry_id;
  // The position the interface gives the entry; read, never used: only the
  // order of the items counts.
  std::int64_t new_line_number = 0;
};

constexpr auto json_layout(std::type_identity<ReorderItem>) {
  using R = ReorderItem;
  return json_record<R>("ReorderItem", json_field("entry_id", &R::entry_id),
                        json_field("new_line_number", &R::new_line_number));
}

struct ReorderEnvEntriesRequest {
  std::string env_file_id;
  // Every entry of the file, in the wanted order.
  std::vector<ReorderItem> items;
};

constexpr auto json_layout(std::type_identity<ReorderEnvEntriesRequest>) {
  using R = ReorderEnvEntriesRequest;
  return json_record<R>("ReorderEnvEntriesRequest", json_field("env_file_id", &R::env_file_id),
                        json_field("items", &R::items));
}

// One stored entry of the file, in stored (line) order.
struct ReorderRow {
  std::string id;
  std::string key_name;
};

// The one line move a request comes down to.
struct ReorderPlan {
  std::string moved_key;
  // The key whose line the moved line goes below; none when the moved entry
  // becomes first. The empty text when the requested predecessor is no
  // stored entry of the file.
  std::optional<std::string> predecessor_key;

  bool operator==(const ReorderPlan&) const = default;
};

// The move, or none when nothing moves: no items, a count that differs from
// the rows', or no entry displaced. An entry's displacement is the distance
// between its requested position and the position of the first row with its
// id (an id no row has counts as not displaced); the largest wins, and among
// equals the one latest in the requested order.
std::optional<ReorderPlan> plan_reorder(const std::vector<ReorderRow>& rows,
                                        const std::vector<std::string>& requested_ids);

// Moves the first line that defines the moved key: taken out, then inserted
// one past the first remaining line that defines the predecessor key (at the
// end when none does), or, with no predecessor, before the first line that
// is neither blank nor a comment. Answers the moved line's new index; none,
// with `lines` unchanged, when no line defines the moved key.
std::optional<std::size_t> apply_reorder_plan(std::vector<std::string>& lines, const ReorderPlan& plan);

// apply_reorder_plan, refused (Message kValueOpensUnclosedQuote) when the
// moved line is one of a value's lines that goes on past its first or opens a
// quote it does not close (ensure_line_may_change), or when it would land
// among such a value's lines, close a quote opened above it, or follow a line
// whose quote no later line closes (ensure_written_line_stands_alone). On a
// refusal `lines` may already be changed: they are not to be written.
// Answers whether a line moved.
Result<bool> reorder_lines_keeping_values_whole(std::vector<std::string>& lines, const ReorderPlan& plan);

// The command body. Inside one "BEGIN IMMEDIATE" ... "COMMIT": reads the
// rows, plans the move and, when one is due, reads the file through
// EnvFileRewrite (a missing file of a known hash counts as empty text; any
// other failed read is its Io error; a file only the workspace holds is made
// from its stored entries), applies the external-change guard, moves the
// line (reorder_lines_keeping_values_whole), writes the file, renumbers the
// keys, stores the new hash, the file's entries and parse issues and the
// project's findings anew as a rescan stores them (refresh_after_write) and
// records the snapshot "Entries reordered". When nothing moves, nothing is
// written and no snapshot is taken. Answers the project's detail either way.
// The caller holds the database lock.
Result<ProjectDetail> reorder_env_entries(Connection& connection, const SecretBuffer& key,
                                          const ReorderEnvEntriesRequest& request);

}  // namespace keyloft
