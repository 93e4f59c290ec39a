/*
 * Records, reads back and lists encrypted snapshots of a project's env data. Recording decrypts
 * the stored entries into a payload, serializes it, seals the text and inserts one row; loading
 * runs that path backwards, and both ends must build the same associated data. Listing touches no
 * payload: it reads summary rows and either returns them plainly or puts newly read rows in front
 * of blocks held in the connection's cache. The cached path relies on the order in which rows and
 * data version are read, and on keeping out rows that could still be rolled back.
 */
#include "modules/snapshots/snapshots.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "modules/database/connection.h"
#include "modules/snapshots/snapshot_list_cache.h"
#include "modules/workspace/crypto.h"
#include "shared/ids_and_time.h"

namespace keyloft {

namespace {

// Fills each "{}" of `pattern` with the next of `parts`, in order.
std::string fill_reason(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  // The search runs over the pattern alone, so a path that itself contains "{}" is inserted as it
  // is. For "Created {} from {}" the marks are found at 8 and 16; `start` ends at 18, the
  // pattern's length, where substr still yields an empty rest. Marks beyond the last part stay in
  // the text, and surplus parts are dropped.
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

// The "/" keeps the two ids apart, so "a" with "bc" and "ab" with "c" give different texts.
// Project "p1" and snapshot "s1" give "snapshot:p1/s1", 9 + 2 + 1 + 2 = 14 characters. Stored
// payloads are bound to this exact form and stop decrypting if it changes.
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
    // Only a file asked for by id must exist; a project without files yields a payload with an
    // empty `env_files`.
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
    // The one prepared statement serves each file in turn; SQLite takes new bindings only after a
    // reset.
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
      // Needs `entry.key_name` already filled in. One value that fails to open ends the whole
      // collection, so no snapshot is taken with a gap in it.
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
  // The id is chosen before anything is sealed because it goes into the associated data. The same
  // id and `project_id` have to be stored in the row, or loading would rebuild a different text.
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
  // The row's nonce, ciphertext and tag are completed with the constants for algorithm and key
  // version, and with associated data made from the stored project id. A payload copied to a row
  // of another project or id would therefore not decrypt.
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
// The bound is the rowid and not the time, so a row recorded later under an equal or earlier
// `created_at` is still found.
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
  // A positive result means the row's time text is the greater, so the row comes first. With equal
  // times rowid 9 comes before rowid 7.
  const int order = std::string_view(row.summary.created_at).compare(created_at);
  return order > 0 || (order == 0 && row.rowid > rowid);
}

// Moves the summaries out, so `rows` keeps its rowids but its texts must not be used afterwards.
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

// Walks the blocks, taking off each one's row count: with blocks of 3 and 5 rows, index 4 passes
// the first and becomes index 1 of the second. The cost grows with the number of blocks, not of
// rows.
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
      // The text may hold several objects already joined by commas, passed on as if it were one
      // value inside this array's own brackets.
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

// The rows are copied because other lists may still share the input blocks. If either block lacks
// its text, the joined one has none too, and write_json falls back to writing row by row.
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
  SnapshotListCache& cache = SnapshotListCache::of(connection);
  const SnapshotListCache::List* held = cache.look_up(project_id);
  std::vector<SummaryRow> fresh;
  if (held != nullptr) {
    KL_ASSIGN_OR_RETURN(fresh, read_summary_rows(connection, project_id, held->highest_rowid));
    // Read after the rows: unchanged, no other connection committed since the
    // held rows were read, so these rows and the held ones make the list.
    KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
    // A changed version makes both the held rows and the partial `fresh` useless, so a full read
    // follows. Otherwise `fresh.back()` is the last new row in list order: if it comes before the
    // newest held row, the other new rows do too, and they can simply be put in front.
    if (!cache.follow_version(version)) {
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
    // Here the version is read before the rows. If another connection commits in between, the next
    // call sees a changed version and reads anew; with the steps reversed that commit would pass
    // as already known.
    KL_ASSIGN_OR_RETURN(const std::int64_t version, connection.data_version());
    cache.follow_version(version);
    KL_ASSIGN_OR_RETURN(fresh, read_summary_rows(connection, project_id, std::nullopt));
  }

  // The rows just read come before the held ones. Those that the open
  // transaction may yet undo are shown but not kept.
  std::size_t keepable = 0;
  // `kept_first` belongs to the first kept row in list order and `kept_highest` is the largest
  // kept rowid; they can differ. If row 8 has the time 10:00 and row 9 has 09:59 because the clock
  // was set back, the list order is 8, 9, so the first is 8 and the highest is 9.
  std::int64_t kept_first = 0;
  std::int64_t kept_highest = 0;
  for (const SummaryRow& row : fresh) {
    if (!cache.may_keep(row.rowid)) continue;
    if (keepable++ == 0) kept_first = row.rowid;
    kept_highest = std::max(kept_highest, row.rowid);
  }
  SnapshotListCache::Block kept;
  SnapshotSummaryList list;
  // With nothing to hold back, one block serves both the returned list and the cache.
  if (!fresh.empty() && keepable == fresh.size()) {
    kept = SnapshotSummaryList::make_block(summaries_of(fresh));
    list.append(kept);
  } else if (!fresh.empty()) {
    if (keepable > 0) {
      std::vector<SnapshotSummary> rows;
      rows.reserve(keepable);
      // Copied, not moved, since summaries_of(fresh) below still needs the full rows for the list
      // the caller gets.
      for (const SummaryRow& row : fresh) {
        if (cache.may_keep(row.rowid)) rows.push_back(row.summary);
      }
      kept = SnapshotSummaryList::make_block(std::move(rows));
    }
    list.append(SnapshotSummaryList::make_block(summaries_of(fresh)));
  }
  if (held != nullptr) {
    // The newest cached block is at the back, so going backwards gives newest first. This has to
    // come before cache.insert, which may change the list that `held` points to.
    for (auto older = held->blocks.rbegin(); older != held->blocks.rend(); ++older) list.append(*older);
  }
  if (kept) cache.insert(project_id, std::move(kept), kept_first, kept_highest);
  return list;
}

}  // namespace keyloft
