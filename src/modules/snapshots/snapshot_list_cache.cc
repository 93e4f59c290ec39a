#include "modules/snapshots/snapshot_list_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace keyloft {

SnapshotListCache& SnapshotListCache::of(Connection& connection) {
  auto& cache = connection.row_watcher<SnapshotListCache>("version_snapshots");
  cache.begin_use(connection);
  return cache;
}

void SnapshotListCache::begin_use(const Connection& connection) {
  if (started_) return;
  started_ = true;
  transaction_unknown_ = connection.in_transaction();
}

SnapshotListCache::Held* SnapshotListCache::find(std::string_view project_id) {
  const auto held = std::find_if(projects_.begin(), projects_.end(),
                                 [&](const Held& h) { return h.project_id == project_id; });
  if (held == projects_.end()) return nullptr;
  std::rotate(projects_.begin(), held, std::next(held));
  return &projects_.front();
}

const SnapshotListCache::List* SnapshotListCache::look_up(std::string_view project_id) {
  Held* held = find(project_id);
  return held != nullptr ? &held->list : nullptr;
}

void SnapshotListCache::insert(std::string_view project_id, Block block, std::int64_t first_rowid,
                               std::int64_t highest_rowid) {
  Held* held = find(project_id);
  if (held == nullptr) {
    projects_.insert(projects_.begin(), Held{std::string(project_id), {}});
    held = &projects_.front();
  }
  List& list = held->list;
  if (list.rows + block->rows.size() > kMaxRows) {
    projects_.erase(projects_.begin());
    return;
  }
  list.rows += block->rows.size();
  list.blocks.push_back(std::move(block));
  list.highest_rowid = std::max(list.highest_rowid, highest_rowid);
  list.newest_rowid = first_rowid;
  // Blocks are joined like the digits of a binary counter, so that a row is
  // copied a few times over the list's life and the list has few blocks.
  std::vector<Block>& blocks = list.blocks;
  while (blocks.size() >= 2 && blocks.back()->rows.size() >= blocks[blocks.size() - 2]->rows.size()) {
    Block joined = SnapshotSummaryList::join_blocks(*blocks.back(), *blocks[blocks.size() - 2]);
    blocks.pop_back();
    blocks.back() = std::move(joined);
  }

  // Lets go of the least recently used lists beyond the bounds.
  std::size_t rows = 0;
  std::size_t kept = 0;
  for (; kept < projects_.size() && kept < kMaxProjects; ++kept) {
    if (rows + projects_[kept].list.rows > kMaxRows) break;
    rows += projects_[kept].list.rows;
  }
  projects_.resize(kept);
}

void SnapshotListCache::forget(std::string_view project_id) {
  std::erase_if(projects_, [&](const Held& held) { return held.project_id == project_id; });
}

bool SnapshotListCache::may_keep(std::int64_t rowid) const {
  return !transaction_unknown_ && (!first_uncommitted_ || rowid < *first_uncommitted_);
}

bool SnapshotListCache::follow_version(std::int64_t data_version) {
  if (version_ == data_version) return true;
  projects_.clear();
  version_ = data_version;
  return false;
}

void SnapshotListCache::row_changed(const RowChange& change) {
  const std::int64_t rowid = change.rowid();
  if (change.operation() != SQLITE_INSERT) {
    projects_.clear();
    return;
  }
  // Rowids grow, so a new row lies past every held one; one that does not
  // was placed by hand and may belong to any list.
  for (const Held& held : projects_) {
    if (rowid <= held.list.highest_rowid) {
      projects_.clear();
      break;
    }
  }
  if (!first_uncommitted_ || rowid < *first_uncommitted_) first_uncommitted_ = rowid;
}

void SnapshotListCache::committed() {
  first_uncommitted_.reset();
  transaction_unknown_ = false;
}

void SnapshotListCache::rolled_back() {
  committed();
  projects_.clear();
}

}  // namespace keyloft
