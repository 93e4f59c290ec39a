// Version snapshots: after every change of a project's stored env data, a copy
// of the project (or of the one env file the change touched) with its plain
// values, written as compact JSON (snapshot_payload.h), encrypted under the
// workspace key and kept as one `version_snapshots` row beside a reason text.
// Rows are never changed or pruned; they go only with their project.
//
// The payload collection here is shared with the bundle export, which writes
// the same entry records into its own plaintext.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/snapshots/snapshot_payload.h"
#include "shared/app_error.h"
#include "shared/json/json_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

// Reasons, exactly as stored and shown. "{}" marks an inserted text; use the
// reason_* functions below to fill them.
inline constexpr std::string_view kReasonInitialImport = "Initial import";
inline constexpr std::string_view kReasonProjectRescan = "Project rescan";
inline constexpr std::string_view kReasonImportedEncryptedBundle = "Imported encrypted bundle";
inline constexpr std::string_view kReasonValueUpdated = "Value updated";
inline constexpr std::string_view kReasonEntryAdded = "Entry added";
inline constexpr std::string_view kReasonEntryDeleted = "Entry deleted";
inline constexpr std::string_view kReasonEntriesReordered = "Entries reordered";
inline constexpr std::string_view kReasonGeneratedFromExample = "Generated from example";
inline constexpr std::string_view kReasonCreatedFrom = "Created {} from {}";
inline constexpr std::string_view kReasonExportedFrom = "Exported {} from {}";
inline constexpr std::string_view kReasonAddedMissingKeys = "Added missing keys to {} from {}";

// "Created {new_path} from {source_path}": a new file from an existing one or
// from the example; `new_path` as normalised by the target-path check,
// `source_path` as stored.
std::string reason_created_from(std::string_view new_path, std::string_view source_path);
// "Exported {new_path} from {source_path}": a redacted export.
std::string reason_exported_from(std::string_view new_path, std::string_view source_path);
// "Added missing keys to {target_path} from {example_path}", both as stored.
std::string reason_added_missing_keys(std::string_view target_path, std::string_view example_path);

// Binds a payload to its purpose: no other encrypted record of the workspace
// can be taken for a snapshot payload. Nine ASCII characters.
inline constexpr std::string_view kSnapshotAssociatedDataPrefix = "snapshot:";

// The associated data of a snapshot payload: the prefix, the project id, "/",
// the snapshot id. The same text must be rebuilt to decrypt it.
std::string snapshot_associated_data(std::string_view project_id, std::string_view snapshot_id);

// A snapshot without its payload.
struct SnapshotSummary {
  std::string id;
  std::string project_id;
  std::optional<std::string> env_file_id;
  std::string reason;
  std::string created_at;

  bool operator==(const SnapshotSummary&) const = default;
};

// {"id","project_id","env_file_id" (null when none),"reason","created_at"}.
void write_snapshot_summary(JsonWriter& out, const SnapshotSummary& summary);

// One stored snapshot read back whole.
struct LoadedSnapshot {
  std::string project_id;
  std::string reason;
  SnapshotPayload payload;
};

// Reads the `version_snapshots` row `snapshot_id` and decrypts its payload
// under the associated data rebuilt from the row's project and the id (the
// stored key_version is not read). An unknown id is Database "Query returned
// no rows"; a payload that does not decrypt fails with decrypt_value's error,
// one that does not read with Json. The caller holds the database lock.
Result<LoadedSnapshot> load_snapshot_payload(Connection& connection, const SecretBuffer& key,
                                             std::string_view snapshot_id);

// Reads the project with every value decrypted; with `env_file_id` only that
// file, looked up by id alone (that it belongs to the project is the caller's
// concern). A missing project or file is Database "Query returned no rows";
// a value that does not decrypt fails with the decryption's error. No
// partial payload is returned.
Result<SnapshotPayload> collect_project_payload(Connection& connection, const SecretBuffer& key,
                                                std::string_view project_id,
                                                std::optional<std::string_view> env_file_id);

// Records one snapshot of the project (or of the one file) as it is now,
// under `reason`. Opens no transaction: inside a caller's transaction it sees
// and joins the caller's uncommitted changes. The insert is the last step, so
// a failure never leaves a row. The caller holds the database lock.
Status create_version_snapshot(Connection& connection, const SecretBuffer& key, std::string_view project_id,
                               std::optional<std::string_view> env_file_id, std::string_view reason);

// The project's snapshots, newest first by `created_at` text; among equal
// times the later recorded comes first.
Result<std::vector<SnapshotSummary>> list_project_snapshots(Connection& connection,
                                                            std::string_view project_id);

// Summaries in the order of list_project_snapshots, held in shared blocks
// that never change once made, each with the JSON of its rows written once:
// a list of thousands is put together from blocks that earlier lists already
// held, and written by copying their text.
class SnapshotSummaryList {
 public:
  // Rows in list order, with their JSON objects joined by commas (none when
  // a text is not UTF-8: the rows are then written one by one, so that the
  // writer refuses them as it would any other text).
  struct Block {
    std::vector<SnapshotSummary> rows;
    std::optional<std::string> json;
  };

  SnapshotSummaryList() = default;
  explicit SnapshotSummaryList(std::vector<SnapshotSummary> rows);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The row at `index` in list order; std::out_of_range past the end.
  const SnapshotSummary& at(std::size_t index) const;
  const SnapshotSummary& operator[](std::size_t index) const { return at(index); }

  // Adds the rows of `block` after those already held.
  void append(std::shared_ptr<const Block> block);
  // The rows as a JSON array of write_snapshot_summary objects.
  void write_json(JsonWriter& out) const;

  // A block of `rows`, written.
  static std::shared_ptr<const Block> make_block(std::vector<SnapshotSummary> rows);
  // One block with the rows of `first` followed by those of `second`.
  static std::shared_ptr<const Block> join_blocks(const Block& first, const Block& second);

 private:
  std::vector<std::shared_ptr<const Block>> blocks_;
  std::size_t size_ = 0;
};

// The project's snapshots as list_project_snapshots answers them, for the
// project detail. The rows already read through this connection come from
// its cache (snapshot_list_cache.h) when no change can have touched them
// since: the connection reports each row it changes in `version_snapshots`
// and each rollback, and data_version() each commit of another connection; a
// row the open transaction inserted is never kept, since the transaction may
// yet be undone. Only the rows newer than the cached ones are read. The
// caller holds the database lock.
Result<SnapshotSummaryList> load_snapshot_summaries(Connection& connection, std::string_view project_id);

}  // namespace keyloft
