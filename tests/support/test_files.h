// Files on disk for tests: written and read byte for byte, so that a test sees
// exactly what the code under test wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace keyloft {

// Writes `bytes` to `path` (replacing what was there), creating the folders above it.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path` as write_file does and dates its last write `age`
// back from now.
void write_file_aged(const std::filesystem::path& path, std::string_view bytes, std::chrono::seconds age);

// The inode of `path` (a failed test when there is none): a file rewritten
// in place keeps it, one replaced by a rename does not.
ino_t inode_of(const std::filesystem::path& path);

}  // namespace keyloft
