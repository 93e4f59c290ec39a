// The folder scanner: the one place where env files are discovered. It walks
// a project folder, skipping dependency and build folders, and reads, hashes
// and parses every regular file named like an env file. It reads the file
// system only and writes nothing.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_listing.h"
#include "shared/app_error.h"
#include "shared/env_parser/env_parser.h"

namespace keyloft {

// One env file found by a scan. `file_hash` and `parsed` come from the same
// bytes, read once, so the hash always describes the text that was parsed.
struct ScannedEnvFile {
  // Relative to the project root, components joined by "/" (".env",
  // "apps/web/.env.local"); name bytes that are not UTF-8 become U+FFFD.
  std::string relative_path;
  // environment_name_for_path(relative_path).
  std::string environment_name;
  // hash_content of the file's bytes.
  std::string file_hash;
  ParsedEnvFile parsed;
  // The file's last-write time as RFC 3339 UTC text.
  std::string last_modified_at;
};

// Entries with these names (exact bytes) are never looked at below the root.
inline constexpr std::array<std::string_view, 7> kScanSkipList = {".git",   "dist",  ".next",       ".nuxt",
                                                                  "vendor", "build", "node_modules"};

// Whether an entry below the root with this name is left out, folder and contents.
bool is_on_scan_skip_list(std::string_view name);

// Whether a file with this name is an env file: exactly ".env", or beginning
// with ".env." (case-sensitive), so ".env." and ".env.local.bak" are and
// ".envrc", "x.env" and ".ENV" are not.
bool is_env_file_name(std::string_view name);

// Scans `root` (links followed for the root itself, never below it) and
// returns its env files in ascending byte order of `relative_path`. Only
// regular files of at most kMaxReadableFileBytes are read; others are passed
// over. The first failure fails the whole scan:
// - root missing or not a folder: Message "project path is not a folder";
// - a folder or entry below it cannot be read: Message "IO error for
//   operation on {path}: {system text}";
// - an env file cannot be opened, read or examined: its Io error;
// - an env file is not UTF-8: Io "stream did not contain valid UTF-8";
// - two env files get the same relative path once their names are converted
//   to UTF-8: Message "env file path is not unique after conversion to
//   UTF-8: {path}".
Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root);
// As above, with the folders listed through `reader`, and with `stop` looked
// at as scan_project_file_hashes does.
Result<std::vector<ScannedEnvFile>> scan_project_folder(const std::filesystem::path& root,
                                                        FolderReader& reader,
                                                        const std::atomic<bool>* stop = nullptr);

// As scan_project_folder, with the same files and failures, but each file
// only hashed: `parsed` stays empty, so nothing of the files' values is kept.
// For telling whether the folder still holds what a scan stored. With `stop`,
// the walk looks at it before each entry and, once it is true, ends with
// Message kScanStoppedText: whoever asked no longer waits for the answer.
Result<std::vector<ScannedEnvFile>> scan_project_file_hashes(const std::filesystem::path& root,
                                                             const std::atomic<bool>* stop = nullptr);

// The env file at `relative_path` ("/"-separated) below `root`, read, hashed
// and parsed as a scan of `root` reads it, or none where a scan would find
// no file there: a path through a link, a skipped folder or a missing
// folder, a name that is not an env file's, or a file that is missing, a
// link, not regular or over the size limit. Where a scan would fail on the
// file (root not a folder, unreadable, not UTF-8) this is an error too. For
// what is stored after a write, so that it is what a rescan would store.
Result<std::optional<ScannedEnvFile>> scan_env_file(const std::filesystem::path& root,
                                                    std::string_view relative_path);

// The failure of a hash scan that was told to stop.
inline constexpr std::string_view kScanStoppedText = "folder scan stopped";

}  // namespace keyloft
