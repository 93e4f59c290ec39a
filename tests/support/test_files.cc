#include "support/test_files.h"

#include <fstream>
#include <sstream>

namespace keyloft {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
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

}  // namespace keyloft
