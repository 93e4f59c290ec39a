// The workspace database file: how it is opened, its pragmas, its schema and
// the version steps that bring an older file up to the current schema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "modules/database/connection.h"
#include "shared/app_error.h"

namespace keyloft {

// The schema version this build reads and writes (stored in `user_version`).
inline constexpr std::int64_t kCurrentSchemaVersion = 4;

// The file name of the workspace database inside the application-data folder.
inline constexpr char kWorkspaceDatabaseFileName[] = "keyloft.sqlite3";

// The statements that create every table and index of the current schema,
// each with IF NOT EXISTS, so running them over an existing file is harmless.
std::string_view workspace_schema_sql();
// The indexes that only speed up queries, made on every open when missing,
// outside the version steps (CREATE INDEX IF NOT EXISTS statements).
std::string_view lookup_indexes_sql();

// Sets foreign_keys ON, journal_mode WAL, synchronous NORMAL and a page cache
// of up to 32 MiB, in that order.
Status apply_workspace_pragmas(Connection& connection);

// The stored `user_version`.
Result<std::int64_t> read_schema_version(Connection& connection);

// Brings the schema to kCurrentSchemaVersion. Each step commits on its own and
// stores its version, so a failed run resumes where it stopped. A newer file
// is refused with Message "database schema version N is newer than supported
// version 4" and left as it is.
Status migrate_schema(Connection& connection);

// Opens (creating when missing) the workspace database at `path`, sets the
// pragmas and migrates it to the current schema. The folder must exist. A
// path that is not UTF-8 or holds a NUL is a Database error. A file of a
// newer schema is refused before anything is written to it.
Result<std::unique_ptr<Connection>> open_workspace_database(const std::filesystem::path& path);

}  // namespace keyloft
