#include "modules/variables/service/reorder.h"

#include <algorithm>

#include "modules/database/connection.h"
#include "modules/projects/write_leftovers.h"
#include "modules/snapshots/snapshots.h"
#include "modules/variables/service/env_file_writer.h"
#include "modules/variables/service/env_lines.h"
#include "modules/variables/service/findings_after_write.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

const ReorderRow* find_row_by_id(const std::vector<ReorderRow>& rows, std::string_view id) {
  for (const ReorderRow& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

Result<std::vector<ReorderRow>> load_reorder_rows(Connection& connection, std::string_view env_file_id) {
  KL_ASSIGN_OR_RETURN(Statement query,
                      connection.prepare("SELECT id, key_name FROM env_entries WHERE env_file_id = ?1 "
                                         "ORDER BY line_number, key_name"));
  query.bind(1, env_file_id);
  std::vector<ReorderRow> rows;
  for (;;) {
    KL_ASSIGN_OR_RETURN(const bool row, query.step());
    if (!row) break;
    ReorderRow next;
    KL_ASSIGN_OR_RETURN(next.id, query.text(0));
    KL_ASSIGN_OR_RETURN(next.key_name, query.text(1));
    rows.push_back(std::move(next));
  }
  return rows;
}

// Stores `rows` in the order `plan` gives them, numbered from 1, as the
// lines of the file that only the workspace holds: the move goes after the
// predecessor's row (first without one, last where the predecessor is not
// found), as apply_reorder_plan moves a line. Answers whether a row moved.
Result<bool> store_reordered_rows(Connection& connection, std::vector<ReorderRow> rows,
                                  const ReorderPlan& plan, std::string_view now) {
  const auto is_key = [](std::string_view key_name) {
    return [key_name](const ReorderRow& row) { return row.key_name == key_name; };
  };
  const auto from = std::find_if(rows.begin(), rows.end(), is_key(plan.moved_key));
  if (from == rows.end()) return false;
  ReorderRow moved = std::move(*from);
  rows.erase(from);
  auto to = rows.begin();
  if (plan.predecessor_key) {
    to = std::find_if(rows.begin(), rows.end(), is_key(*plan.predecessor_key));
    if (to != rows.end()) ++to;
  }
  rows.insert(to, std::move(moved));

  KL_ASSIGN_OR_RETURN(Statement update,
                      connection.prepare("UPDATE env_entries SET line_number = ?1, updated_at = ?2 "
                                         "WHERE id = ?3"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    update.reset();
    update.bind(1, static_cast<std::int64_t>(i + 1)).bind(2, now).bind(3, rows[i].id);
    KL_TRY(update.run());
  }
  return true;
}

}  // namespace

std::optional<ReorderPlan> plan_reorder(const std::vector<ReorderRow>& rows,
                                        const std::vector<std::string>& requested_ids) {
  if (requested_ids.empty() || requested_ids.size() != rows.size()) return std::nullopt;
  auto displacement = [&](std::size_t requested) -> std::size_t {
    for (std::size_t stored = 0; stored < rows.size(); ++stored) {
      if (rows[stored].id == requested_ids[requested]) {
        return stored > requested ? stored - requested : requested - stored;
      }
    }
    return 0;
  };
  std::size_t moved = 0;
  std::size_t best = displacement(0);
  for (std::size_t k = 1; k < requested_ids.size(); ++k) {
    // Greater or equal: among equal displacements the later one moves, which
    // for a one-place drag gives the order the user made either way.
    if (const std::size_t d = displacement(k); d >= best) {
      moved = k;
      best = d;
    }
  }
  if (best == 0) return std::nullopt;

  // A displaced id is always among the rows.
  ReorderPlan plan{find_row_by_id(rows, requested_ids[moved])->key_name, std::nullopt};
  if (moved > 0) {
    const ReorderRow* predecessor = find_row_by_id(rows, requested_ids[moved - 1]);
    plan.predecessor_key = predecessor != nullptr ? predecessor->key_name : std::string();
  }
  return plan;
}

std::optional<std::size_t> apply_reorder_plan(std::vector<std::string>& lines, const ReorderPlan& plan) {
  const std::optional<std::size_t> from = find_key_line(lines, plan.moved_key);
  if (!from) return std::nullopt;
  std::string moved_line = std::move(lines[*from]);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*from));

  std::size_t to = 0;
  if (!plan.predecessor_key) {
    to = first_content_line(lines).value_or(0);
  } else if (std::optional<std::size_t> predecessor = find_key_line(lines, *plan.predecessor_key)) {
    to = *predecessor + 1;
  } else {
    to = lines.size();
  }
  if (to > lines.size()) to = lines.size();
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved_line));
  return to;
}

Result<bool> reorder_lines_keeping_values_whole(std::vector<std::string>& lines, const ReorderPlan& plan) {
  if (const std::optional<std::size_t> from = find_key_line(lines, plan.moved_key)) {
    KL_TRY(ensure_line_may_change(lines, find_multi_line_values(lines), *from, OpenLine::Refused));
  }
  const std::optional<std::size_t> to = apply_reorder_plan(lines, plan);
  if (!to) return false;
  KL_TRY(ensure_written_line_stands_alone(find_multi_line_values(lines), *to, WrittenLine::Placed));
  return true;
}

namespace {

// Moves the line in the text `rewrite` read and puts the file back, storing
// what a write stores (line numbers, hash, findings). Answers whether a line
// moved; with none, nothing is written.
Result<bool> write_reordered_file(Connection& connection, const SecretBuffer& key,
                                  std::string_view project_id, std::string_view env_file_id,
                                  const ReorderPlan& plan, std::string_view now, EnvFileRewrite& rewrite) {
  std::vector<std::string> lines = split_lines(*rewrite.current());
  WipeOnExit wipe_lines(lines);
  KL_ASSIGN_OR_RETURN(const bool moved, reorder_lines_keeping_values_whole(lines, plan));
  if (!moved) return false;
  std::string written = join_lines(lines);
  WipeOnExit wipe_written(written);
  written.push_back('\n');
  KL_TRY(rewrite.write(written));
  remove_project_write_leftovers(connection, project_id);
  KL_TRY(renumber_entries(connection, env_file_id, written, now));
  KL_TRY(store_file_hash(connection, env_file_id, written, now));
  KL_TRY(refresh_after_write(connection, key, project_id, env_file_id, now,
                             rewrite.created_file() ? CreatedEnvFile::Yes : CreatedEnvFile::No));
  return true;
}

}  // namespace

Result<ProjectDetail> reorder_env_entries(Connection& connection, const SecretBuffer& key,
                                          const ReorderEnvEntriesRequest& request) {
  std::optional<ProjectDetail> detail;
  EnvFileRewrite rewrite;
  const Status outcome = connection.with_immediate_transaction([&]() -> Status {
    // Read under the write lock, so the guard compares against the hash that
    // another process's last edit stored, not an older one.
    KL_ASSIGN_OR_RETURN(EnvFileLocation location, load_env_file_location(connection, request.env_file_id));
    const std::string project_id = location.project_id;
    const std::string now = now_rfc3339();
    KL_ASSIGN_OR_RETURN(const std::vector<ReorderRow> rows,
                        load_reorder_rows(connection, request.env_file_id));
    std::vector<std::string> requested_ids;
    requested_ids.reserve(request.items.size());
    for (const ReorderItem& item : request.items) requested_ids.push_back(item.entry_id);

    if (std::optional<ReorderPlan> plan = plan_reorder(rows, requested_ids)) {
      // A missing file of a known hash reads as empty text, which the guard
      // then refuses.
      KL_TRY(rewrite.read_current(connection, key, request.env_file_id, std::move(location),
                                  RewriteReading(SizeLimit::None, MissingFile::EmptyText,
                                                 FileContent::Utf8Text, NotOnDisk::ChangesWorkspaceOnly)));
      // Where nothing on disk holds the lines, the stored order is the
      // file's, and a later write creates the file in it.
      KL_ASSIGN_OR_RETURN(
          const bool moved,
          rewrite.changes_workspace_only()
              ? store_reordered_rows(connection, rows, *plan, now)
              : write_reordered_file(connection, key, project_id, request.env_file_id, *plan, now, rewrite));
      if (moved) {
        KL_TRY(create_version_snapshot(connection, key, project_id, request.env_file_id,
                                       kReasonEntriesReordered));
      }
    }
    KL_ASSIGN_OR_RETURN(ProjectDetail loaded, load_project_detail(connection, project_id));
    detail = std::move(loaded);
    return {};
  });
  if (!outcome.ok()) {
    rewrite.take_back(EnvFileRewrite::Replaced::Kept);
    return outcome.error();
  }
  return std::move(*detail);
}

}  // namespace keyloft
