// The two commands that change which keys an env file holds: adding one
// line "KEY=value" at the end of the file with its encrypted entry, and
// deleting an entry with its line. Each changes the file on disk and the
// database together, renumbers what moved, stores the new hash and leaves a
// version snapshot of the file.
#pragma once

#include <string>
#include <type_traits>

#include "modules/projects/project_views.h"
#include "shared/app_error.h"
#include "shared/json/json_record_reader.h"
#include "shared/secret_buffer.h"

namespace keyloft {

class Connection;

struct AddEnvEntryRequest {
  std::string env_file_id;
  std::string key_name;
  SecretBuffer value;
};

constexpr auto json_layout(std::type_identity<AddEnvEntryRequest>) {
  using R = AddEnvEntryRequest;
  return json_record<R>("AddEnvEntryRequest", json_field("env_file_id", &R::env_file_id),
                        json_field("key_name", &R::key_name), json_field("value", &R::value));
}

struct DeleteEnvEntryRequest {
  std::string entry_id;
};

constexpr auto json_layout(std::type_identity<DeleteEnvEntryRequest>) {
  using R = DeleteEnvEntryRequest;
  return json_record<R>("DeleteEnvEntryRequest", json_field("entry_id", &R::entry_id));
}

// Appends "KEY=value\n" to the file (after a line feed when the text lacks a
// final one; the file's own line endings are kept) and stores the entry.
// The line is env_line_for_value's: a value with white space at an end goes
// between double quotes. Refused before anything else: a key that is not
// [A-Za-z_][A-Za-z0-9_]* ("invalid env key: {}") and a value that would not
// read back as it is (ensure_value_writable). Then NotFound "env file"; then,
// inside the transaction and before the file is opened, a key the file
// already has (the unique index's Database text). The text the line goes
// after is EnvFileRewrite's: a file that only the workspace holds is created
// from its stored entries; a missing file of a known hash is created with
// the new line alone; an existing one must be at most 1 MB, unchanged since
// its hash was stored, and hold no line that opens a quote no later line
// closes (ensure_lines_may_follow), as the new line would read as part of it. The new
// entry's line number is that of its key in the new text. The file's entries
// and parse issues and the project's findings are stored anew as a rescan
// stores them, with the git-safety findings too when the file was created
// (refresh_after_write). The caller holds the database lock.
Result<ProjectDetail> add_env_entry(Connection& connection, const SecretBuffer& key,
                                    const AddEnvEntryRequest& request);

// Deletes the entry's row and removes its line from the file: the line at
// its stored number when that line defines the entry's key, else the first
// line that does, else none, so no other line is ever lost. The file comes
// back with bare line feeds (empty when no line remains) and the remaining
// keys are renumbered. A line of a value that goes on past its line, or one
// that opens a quote it does not close, is refused (ensure_line_may_change)
// before anything is written. A file that only the workspace holds is
// created from its other stored entries (EnvFileRewrite; the deleted one's
// value need not be writable), and not at all when none remains. A missing
// file of a known hash is left alone and only the row goes. Either way the
// file's entries and parse issues (a definition of the key that remains
// included) and the project's findings are stored anew as a rescan stores
// them (refresh_after_write). NotFound "env entry" before any transaction;
// no size limit. The caller holds the database lock.
Result<ProjectDetail> delete_env_entry(Connection& connection, const SecretBuffer& key,
                                       const DeleteEnvEntryRequest& request);

}  // namespace keyloft
