// The snapshot lists one connection has read, kept beside it, so that the
// project detail, loaded again after every write, reads only the rows newer
// than those it already holds (load_snapshot_summaries in snapshots.h). A row
// is kept only once it is known to be committed, so that a rollback cannot
// undo what the cache holds; any update or delete of a row, a rollback and
// another connection's commit drop every list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshots.h"

namespace keyloft {

class SnapshotListCache final : public RowWatcher {
 public:
  using Block = std::shared_ptr<const SnapshotSummaryList::Block>;

  // How many projects' lists are kept, and how many rows at most: about
  // 600 bytes a row with its JSON, so some 12 MB at most. A project with more
  // snapshots is read whole each time, as it would be without the cache.
  static constexpr std::size_t kMaxProjects = 4;
  static constexpr std::size_t kMaxRows = 20'000;

  // The rows held for one project.
  struct List {
    // Older blocks first; the rows of each in list order.
    std::vector<Block> blocks;
    std::size_t rows = 0;
    // Every row of the project up to this rowid is held.
    std::int64_t highest_rowid = 0;
    // The rowid of the first row in list order.
    std::int64_t newest_rowid = 0;
  };

  // The cache of `connection`'s `version_snapshots` rows, made on first use.
  static SnapshotListCache& of(Connection& connection);

  // The list held for the project, now the most recently used, or null. It
  // stays valid until the next call that is not const.
  const List* look_up(std::string_view project_id);

  // Puts `block`, whose rows all come before those held for the project in
  // list order, in front of them (a new list when none is held): `first_rowid`
  // is the rowid of its first row, `highest_rowid` the highest of its rowids.
  // A list that would pass kMaxRows is forgotten instead, and the least
  // recently used lists beyond the bounds go.
  void insert(std::string_view project_id, Block block, std::int64_t first_rowid, std::int64_t highest_rowid);

  void forget(std::string_view project_id);

  // Whether the row `rowid`, just read through the connection, is known to be
  // committed and so may be kept.
  bool may_keep(std::int64_t rowid) const;

  // Follows the connection's data_version(): a number other than the one the
  // held rows were read at means that another connection has committed, and
  // every list goes. Whether they stayed.
  bool follow_version(std::int64_t data_version);

  void row_changed(const RowChange& change) override;
  void committed() override;
  void rolled_back() override;

 private:
  struct Held {
    std::string project_id;
    List list;
  };

  // Called on each use: a cache made inside a transaction does not know
  // which rows that transaction inserted, so it keeps none until it ends.
  void begin_use(const Connection& connection);
  // The held list of the project, moved to the front, or null.
  Held* find(std::string_view project_id);

  // Most recently used first.
  std::vector<Held> projects_;
  std::optional<std::int64_t> version_;
  // The lowest rowid the open transaction inserted: rows from there on may be
  // undone yet. Every committed row lies below it, since a new row takes the
  // rowid after the highest.
  std::optional<std::int64_t> first_uncommitted_;
  bool transaction_unknown_ = false;
  bool started_ = false;
};

}  // namespace keyloft
