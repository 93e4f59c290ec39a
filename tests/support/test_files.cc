/*
 * Small file helpers built on standard streams, std::filesystem and stat.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace keyloft {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are out before the
  // function returns. write_file_aged needs this: a later flush would set the write time back to
  // now.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file_aged(const std::filesystem::path& path, std::string_view bytes, std::chrono::seconds age) {
  write_file(path, bytes);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

}  // namespace keyloft
