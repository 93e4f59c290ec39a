#include "modules/snapshots/snapshots.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "modules/database/connection.h"
#include "modules/workspace/crypto.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// Fills each "{}" of `pattern` with the next of `parts`, in order.
std::string fill_reason(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string text;
  auto part = parts.begin();
  std::size_t start = 0;
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos && part != parts.end();
       at = pattern.find("{}", start)) {
    text.append(pattern.substr(start, at - start));
    text.append(*part++);
    start = at + 2;
  }
  text.append(pattern.substr(start));
  return text;
}

}  // namespace

std::string reason_created_from(std::string_view new_path, std::string_view source_path) {
  return fill_reason(kReasonCreatedFrom, {new_path, source_path});
}

std::string reason_exported_from(std::string_view new_path, std::string_view source_path) {
  return fill_reason(kReasonExportedFrom, {new_path, source_path});
}

std::string reason_added_missing_keys(std::string_view target_path, std::string_view example_path) {
  return fill_reason(kReasonAddedMissingKeys, {target_path, example_path});
}

std::string snapshot_associated_data(std::string_view project_id, std::string_view snapshot_id) {
  std::string data;
  data.reserve(kSnapshotAssociatedDataPrefix.size() + project_id.size() + 1 + snapshot_id.size());
  data.append(kSnapshotAssociatedDataPrefix).append(project_id).append("/").append(snapshot_id);
  return data;
}

void write_snapshot_summary(JsonWriter& out, const SnapshotSummary& summary) {
  out.begin_object();
  out.key("id");
  out.string(summary.id);
  out.key("project_id");
  out.string(summary.project_id);
  out.key("env_file_id");
  out.optional_string(summary.env_file_id);
  out.key("reason");
  out.string(summary.reason);
  out.key("created_at");
  out.string(summary.created_at);
  out.end_object();
}

void write_payload_entries(JsonWriter& object, const std::vector<SnapshotEntryPayload>& entries) {
  object.key("entries");
  object.begin_array();
  for (const SnapshotEntryPayload& entry : entries) {
    object.begin_object();
    object.key("key_name");
    object.string(entry.key_name);
    object.key("value");
    object.string(entry.value.view());
    object.key("line_number");
    object.integer(entry.line_number);
    object.end_object();
  }
  object.end_array();
}

Result<SecretBuffer> serialize_snapshot_payload(const SnapshotPayload& payload) {
  JsonWriter writer(JsonWriter::Buffer::Secret);
  writer.begin_object();
  writer.key("project_name");
  writer.string(payload.project_name);
  writer.key("root_path");
  writer.string(payload.root_path);
  writer.key("env_files");
  writer.begin_array();
  for (const SnapshotFilePayload& file : payload.env_files) {
    writer.begin_object();
    writer.key("relative_path");
    writer.string(file.relative_path);
    write_payload_entries(writer, file.entries);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take_secret();
}

Result<SnapshotPayload> collect_project_payload(Connection& connection, const SecretBuffer& key,
                                                std::string_view project_id,
                                                std::optional<std::string_view> env_file_id) {
  SnapshotPayload payload;
  {
    KL_ASSIGN_OR_RETURN(Statement project,
                        connection.prepare("SELECT name, root_path FROM projects WHERE id = ?1"));
    project.bind(1, project_id);
    KL_ASSIGN_OR_RETURN(bool found, project.step());
    if (!found) return no_rows_error();
    KL_ASSIGN_OR_RETURN(payload.project_name, project.text(0));
    KL_ASSIGN_OR_RETURN(payload.root_path, project.text(1));
  }

  // Each file's id, relative path and project, read in full before any
  // entry is decrypted.
  struct FileRow {
    std::string id;
    std::string relative_path;
    std::string project_id;
  };
  std::vector<FileRow> files;
  {
    Result<Statement> prepared =
        env_file_id ? connection.prepare("SELECT id, relative_path, project_id FROM env_files WHERE id = ?1")
                    : connection.prepare(
                          "SELECT id, relative_path, project_id FROM env_files WHERE project_id = ?1 "
                          "ORDER BY relative_path");
    if (!prepared.ok()) return std::move(prepared).error();
    Statement& query = prepared.value();
    query.bind(1, env_file_id ? *env_file_id : project_id);
    while (true) {
      KL_ASSIGN_OR_RETURN(bool row, query.step());
      if (!row) break;
      FileRow file;
      KL_ASSIGN_OR_RETURN(file.id, query.text(0));
      KL_ASSIGN_OR_RETURN(file.relative_path, query.text(1));
      KL_ASSIGN_OR_RETURN(file.project_id, query.text(2));
      files.push_back(std::move(file));
    }
    if (env_file_id && files.empty()) return no_rows_error();
  }

  // Each value is opened with the place it was sealed for (its file's
  // project, the file and the key), read with it in one pass over the file.
  KL_ASSIGN_OR_RETURN(
      Statement entries,
      connection.prepare("SELECT key_name, line_number, value_nonce, value_ciphertext, "
                         "value_tag FROM env_entries WHERE env_file_id = ?1 ORDER BY line_number"));
  payload.env_files.reserve(files.size());
  EntryValueOpener opener(key);
  for (FileRow& row : files) {
    SnapshotFilePayload file;
    file.relative_path = std::move(row.relative_path);
    entries.reset();
    entries.bind(1, row.id);
    while (true) {
      KL_ASSIGN_OR_RETURN(bool found, entries.step());
      if (!found) break;
      SnapshotEntryPayload entry;
      KL_ASSIGN_OR_RETURN(entry.key_name, entries.text(0));
      KL_ASSIGN_OR_RETURN(entry.line_number, entries.integer(1));
      KL_ASSIGN_OR_RETURN(const std::string nonce, entries.text(2));
      KL_ASSIGN_OR_RETURN(const std::string ciphertext, entries.text(3));
      KL_ASSIGN_OR_RETURN(const std::string tag, entries.text(4));
      KL_ASSIGN_OR_RETURN(entry.value,
                          opener.open(row.project_id, row.id, entry.key_name, nonce, ciphertext, tag));
      file.entries.push_back(std::move(entry));
    }
    payload.env_files.push_back(std::move(file));
  }
  return payload;
}

Status create_version_snapshot(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                               std::optional<std::string_view> env_file_id, std::string_view reason) {
  const std::string snapshot_id = new_uuid_v4();
  KL_ASSIGN_OR_RETURN(SnapshotPayload payload,
                      collect_project_payload(connection, key, project_id, env_file_id));
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, serialize_snapshot_payload(payload));
  KL_ASSIGN_OR_RETURN(
      EncryptedValue sealed,
      encrypt_value(key, plaintext.view(), snapshot_associated_data(project_id, snapshot_id)));
  plaintext.wipe();
  const std::string created_at = now_rfc3339();

  KL_ASSIGN_OR_RETURN(
      Statement insert,
      connection.prepare("INSERT INTO version_snapshots (id, project_id, env_file_id, reason, "
                         "payload_ciphertext, payload_nonce, payload_tag, key_version, "
                         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  insert.bind(1, snapshot_id).bind(2, project_id);
  if (env_file_id) {
    insert.bind(3, *env_file_id);
  } else {
    insert.bind_null(3);
  }
  insert.bind(4, reason)
      .bind(5, sealed.ciphertext)
      .bind(6, sealed.nonce)
      .bind(7, sealed.tag)
      .bind(8, sealed.key_version)
      .bind(9, created_at);
  return insert.run();
}

Result<SnapshotPayload> parse_snapshot_payload(std::string_view json_text) {
  return read_json_text<SnapshotPayload>(json_text);
}

Result<LoadedSnapshot> load_snapshot_payload(Connection& connection, const SecretBuffer& key,
                                             std::string_view snapshot_id) {
  LoadedSnapshot snapshot;
  EncryptedValue sealed;
  {
    KL_ASSIGN_OR_RETURN(Statement query,
                        connection.prepare("SELECT project_id, payload_nonce, payload_ciphertext, "
                                           "payload_tag, reason FROM version_snapshots "
                                           "WHERE id = ?1"));
    query.bind(1, snapshot_id);
    KL_ASSIGN_OR_RETURN(bool found, query.step());
    if (!found) return no_rows_error();
    KL_ASSIGN_OR_RETURN(snapshot.project_id, query.text(0));
    KL_ASSIGN_OR_RETURN(sealed.nonce, query.text(1));
    KL_ASSIGN_OR_RETURN(sealed.ciphertext, query.text(2));
    KL_ASSIGN_OR_RETURN(sealed.tag, query.text(3));
    KL_ASSIGN_OR_RETURN(snapshot.reason, query.text(4));
  }
  sealed.algorithm = std::string(kEncryptionAlgorithm);
  sealed.key_version = kEncryptionKeyVersion;
  sealed.associated_data = snapshot_associated_data(snapshot.project_id, snapshot_id);
  KL_ASSIGN_OR_RETURN(SecretBuffer plaintext, decrypt_value(key, sealed));
  KL_ASSIGN_OR_RETURN(snapshot.payload, parse_snapshot_payload(plaintext.view()));
  return snapshot;
}

namespace {

// A summary with the rowid that orders it among equal times.
struct SummaryRow {
  std::int64_t rowid = 0;
  SnapshotSummary summary;
};

// The rowid orders snapshots taken within one clock instant, newest first.
constexpr std::string_view kAllSummaries =
    "SELECT rowid, id, project_id, env_file_id, reason, created_at FROM version_snapshots "
    "WHERE project_id = ?1 ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kNewerSummaries =
    "SELECT rowid, id, project_id, env_file_id, reason, created_at FROM version_snapshots "
    "WHERE project_id = ?1 AND rowid > ?2 ORDER BY created_at DESC, rowid DESC";

// The project's rows in list order, all of them or those past `after_rowid`.
Result<std::vector<SummaryRow>> read_summary_rows(Connection& connection, std::string_view project_id,
                                                  std::optional<std::int64_t> after_rowid) {
  KL_ASSIGN_OR_RETURN(Statement query, connection.prepare(after_rowid ? kNewerSummaries : kAllSummaries));
  query.bind(1, project_id);
  if (after_rowid) query.bind(2, *after_rowid);
  std::vector<SummaryRow> rows;
  while (true) {
    KL_ASSIGN_OR_RETURN(bool found, query.step());
    if (!found) break;
    SummaryRow row;
    KL_ASSIGN_OR_RETURN(row.rowid, query.integer(0));
    SnapshotSummary& summary = row.summary;
    KL_ASSIGN_OR_RETURN(summary.id, query.text(1));
    KL_ASSIGN_OR_RETURN(summary.project_id, query.text(2));
    KL_ASSIGN_OR_RETURN(summary.env_file_id, query.optional_text(3));
    KL_ASSIGN_OR_RETURN(summary.reason, query.text(4));
    KL_ASSIGN_OR_RETURN(summary.created_at, query.text(5));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Whether `row` comes before the row (`created_at`, `rowid`) in list order.
// SQLite compares texts byte by byte, as std::string_view does.
bool listed_before(const SummaryRow& row, std::string_view created_at, std::int64_t rowid) {
  const int order = std::string_view(row.summary.created_at).compare(created_at);
  return order > 0 || (order == 0 && row.rowid > rowid);
}

using SummaryBlock = std::shared_ptr<const SnapshotSummaryList::Block>;

// How many projects' lists the cache keeps, and how many rows at most: about
// 600 bytes a row with its JSON, so some 12 MB at most. A project with more
// snapshots is read whole each time, as it was before the cache.
constexpr std::size_t kCachedProjects = 4;
constexpr std::size_t kCachedRows = 20'000;

// The snapshot lists a connection has read, kept beside it. A row is kept
// once it is known to be committed, so that a rollback cannot undo what the
// cache holds; any update or delete of a row, a rollback and another
// connection's commit drop everything.
class SnapshotSummaryCache final : public RowWatcher {
 public:
  struct Project {
    std::string project_id;
    // Older blocks first; the rows of each in list order.
    std::vector<SummaryBlock> blocks;
    std::size_t rows = 0;
    // Every row of the project up to this rowid is held.
    std::int64_t highest_rowid = 0;
    // The rowid of the first row in list order.
    std::int64_t newest_rowid = 0;

    // Puts `block`, whose rows all come before those held, in front of them.
    // Blocks are joined like the digits of a binary counter, so that a row is
    // copied a few times over the list's life and the list has few blocks.
    void add_newer(SummaryBlock block, std::int64_t first_rowid, std::int64_t last_rowid) {
      rows += block->rows.size();
      blocks.push_back(std::move(block));
      highest_rowid = std::max(highest_rowid, last_rowid);
      newest_rowid = first_rowid;
      while (blocks.size() >= 2 && blocks.back()->rows.size() >= blocks[blocks.size() - 2]->rows.size()) {
        SummaryBlock joined = SnapshotSummaryList::join_blocks(*blocks.back(), *blocks[blocks.size() - 2]);
        blocks.pop_back();
        blocks.back() = std::move(joined);
      }
    }
  };

  // Called before each use: a cache made inside a transaction does not know
  // which rows that transaction inserted, so it keeps none until it ends.
  void begin_use(const Connection& connection) {
    if (started_) return;
    started_ = true;
    transaction_unknown_ = connection.in_transaction();
  }

  // Whether the row `rowid`, just read, is committed and may be kept.
  bool may_keep(std::int64_t rowid) const {
    return !transaction_unknown_ && (!first_uncommitted_ || rowid < *first_uncommitted_);
  }

  // The held list of the project, now the most recently used, or null.
  Project* find(std::string_view project_id) {
    for (std::size_t i = 0; i < projects_.size(); ++i) {
      if (projects_[i].project_id != project_id) continue;
      std::rotate(projects_.begin(), projects_.begin() + static_cast<std::ptrdiff_t>(i),
                  projects_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return &projects_.front();
    }
    return nullptr;
  }

  // An empty list for the project, replacing the one held.
  Project& start_project(std::string_view project_id) {
    forget(project_id);
    projects_.insert(projects_.begin(), Project{std::string(project_id), {}, 0, 0, 0});
    return projects_.front();
  }

  void forget(std::string_view project_id) {
    std::erase_if(projects_, [&](const Project& held) { return held.project_id == project_id; });
  }

  // Lets go of the least recently used lists beyond the bounds.
  void trim() {
    std::size_t rows = 0;
    std::size_t kept = 0;
    for (; kept < projects_.size() && kept < kCachedProjects; ++kept) {
      if (rows + projects_[kept].rows > kCachedRows) break;
      rows += projects_[kept].rows;
    }
    projects_.resize(kept);
  }

  // The data version the held rows were read at; a new one drops them.
  bool holds_version(std::int64_t version) const { return version_ == version; }
  void start_version(std::int64_t version) {
    if (version_ == version) return;
    projects_.clear();
    version_ = version;
  }

  void row_changed(const RowChange& change) override {
    const std::int64_t rowid = change.rowid();
    if (change.operation() != SQLITE_INSERT) {
      projects_.clear();
      return;
    }
    // Rowids grow, so a new row lies past every held one; one that does not
    // was placed by hand and may belong to any list.
    for (const Project& held : projects_) {
      if (rowid <= held.highest_rowid) {
        projects_.clear();
        break;
      }
    }
    if (!first_uncommitted_ || rowid < *first_uncommitted_) first_uncommitted_ = rowid;
  }

  void committed() override {
    first_uncommitted_.reset();
    transaction_unknown_ = false;
  }

  void rolled_back() override {
    committed();
    projects_.clear();
  }

 private:
  std::vector<Project> projects_;
  std::optional<std::int64_t> version_;
  // The lowest rowid the open transaction inserted: rows from there on may be
  // undone yet. Every committed row lies below it, since a new row takes the
  // rowid after the highest.
  std::optional<std::int64_t> first_uncommitted_;
  bool transaction_unknown_ = false;
  bool started_ = false;
};

std::vector<SnapshotSummary> summaries_of(std::vector<SummaryRow>& rows) {
  std::vector<SnapshotSummary> summaries;
  summaries.reserve(rows.size());
  for (SummaryRow& row : rows) summaries.push_back(std::move(row.summary));
  return summaries;
}

}  // namespace

Result<std::vector<SnapshotSummary>> list_project_snapshots(Connection& connection,
                                                            std::string_view project_id) {
  KL_ASSIGN_OR_RETURN(std::vector<SummaryRow> rows, read_summary_rows(connection, project_id, std::nullopt));
  return summaries_of(rows);
}

SnapshotSummaryList::SnapshotSummaryList(std::vector<SnapshotSummary> rows) {
  if (!rows.empty()) append(make_block(std::move(rows)));
}

const SnapshotSummary& SnapshotSummaryList::at(std::size_t index) const {
  for (const std::shared_ptr<const Block>& block : blocks_) {
    if (index < block->rows.size()) return block->rows[index];
    index -= block->rows.size();
  }
  throw std::out_of_range("snapshot summary index");
}

void SnapshotSummaryList::append(std::shared_ptr<const Block> block) {
  size_ += block->rows.size();
  blocks_.push_back(std::move(block));
}

void SnapshotSummaryList::write_json(JsonWriter& out) const {
  out.begin_array();
  for (const std::shared_ptr<const Block>& block : blocks_) {
    if (block->json) {
      out.raw_value(*block->json);
    } else {
      for (const SnapshotSummary& row : block->rows) write_snapshot_summary(out, row);
    }
  }
  out.end_array();
}

std::shared_ptr<const SnapshotSummaryList::Block> SnapshotSummaryList::make_block(
    std::vector<SnapshotSummary> rows) {
  auto block = std::make_shared<Block>();
  JsonWriter out;
  out.begin_array();
  for (const SnapshotSummary& row : rows) write_snapshot_summary(out, row);
  out.end_array();
  // Without the brackets, so that blocks join with a comma.
  if (Result<std::string> text = out.take_text(); text.ok() && !rows.empty()) {
    block->json = text->substr(1, text->size() - 2);
  }
  block->rows = std::move(rows);
  return block;
}

std::shared_ptr<const SnapshotSummaryList::Block> SnapshotSummaryList::join_blocks(const Block& first,
                                                                                   const Block& second) {
  auto block = std::make_shared<Block>();
  block->rows.reserve(first.rows.size() + second.rows.size());
  block->rows.insert(block->rows.end(), first.rows.begin(), first.rows.end());
  block->rows.insert(block->rows.end(), second.rows.begin(), second.rows.end());
  if (first.json && second.json) {
    std::string json;
    json.reserve(first.json->size() + 1 + second.json->size());
    json.append(*first.json).append(",").append(*second.json);
    block->json = std::move(json);
  }
  return block;
}

Result<SnapshotSummaryList> load_snapshot_summaries(Connection& connection, std::string_view project_id) {
  auto& cache = connection.row_watcher<SnapshotSummaryCache>("version_snapshots");
  cache.begin_use(connection);
  SnapshotSummaryCache::Project* held = cache.find(project_id);
  std::vector<SummaryRow> fresh;
  if (held != nullptr) {
    KL_ASSIGN_OR_RETURN(fresh, read_summary_rows(connection, project_id, held->highest_rowid));
    // Read after the rows: unchanged, no other connection committed since the
    // held rows were read, so these rows and the held ones make the list.
    KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
    if (!cache.holds_version(version)) {
      cache.start_version(version);
      held = nullptr;
    } else if (!held->blocks.empty() && !fresh.empty() &&
               !listed_before(fresh.back(), held->blocks.back()->rows.front().created_at,
                              held->newest_rowid)) {
      // A new row older than the held ones (a clock set back): read anew.
      cache.forget(project_id);
      held = nullptr;
    }
  }
  if (held == nullptr) {
    KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
    cache.start_version(version);
    KL_ASSIGN_OR_RETURN(fresh, read_summary_rows(connection, project_id, std::nullopt));
    held = &cache.start_project(project_id);
  }

  // The rows just read come before the held ones. Those that the open
  // transaction may yet undo are shown but not kept, and a list that would
  // pass the cache's bound is not kept at all.
  std::size_t keepable = 0;
  std::int64_t kept_first = 0;
  std::int64_t kept_highest = 0;
  for (const SummaryRow& row : fresh) {
    if (!cache.may_keep(row.rowid)) continue;
    if (keepable++ == 0) kept_first = row.rowid;
    kept_highest = std::max(kept_highest, row.rowid);
  }
  const bool keep = held->rows + keepable <= kCachedRows;
  SummaryBlock kept;
  SnapshotSummaryList list;
  if (!fresh.empty() && keepable == fresh.size()) {
    kept = SnapshotSummaryList::make_block(summaries_of(fresh));
    list.append(kept);
  } else if (!fresh.empty()) {
    if (keep && keepable > 0) {
      std::vector<SnapshotSummary> rows;
      rows.reserve(keepable);
      for (const SummaryRow& row : fresh) {
        if (cache.may_keep(row.rowid)) rows.push_back(row.summary);
      }
      kept = SnapshotSummaryList::make_block(std::move(rows));
    }
    list.append(SnapshotSummaryList::make_block(summaries_of(fresh)));
  }
  for (auto older = held->blocks.rbegin(); older != held->blocks.rend(); ++older) list.append(*older);
  if (!keep) {
    cache.forget(project_id);
  } else if (kept) {
    held->add_newer(std::move(kept), kept_first, kept_highest);
  }
  cache.trim();
  return list;
}

}  // namespace keyloft
