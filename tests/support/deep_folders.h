// A chain of folders deeper than the system's path-length limit, made and
// removed relative to each other, for the walks that must not depend on a
// full path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

class DeepFolderChain {
 public:
  // 150 levels of 60-byte names: over 9,000 bytes of path below `top`.
  static constexpr int kLevels = 150;
  static constexpr std::size_t kNameLength = 60;

  explicit DeepFolderChain(const std::filesystem::path& top);
  // Removes the chain and every file written into it (by name).
  ~DeepFolderChain();
  DeepFolderChain(const DeepFolderChain&) = delete;
  DeepFolderChain& operator=(const DeepFolderChain&) = delete;

  // Adds a level below the deepest one; false when it cannot.
  bool extend();
  // Writes `text` as the new file `name` in the folder at `level` (0 is `top`).
  // False when it cannot.
  bool write(int level, const std::string& name, std::string_view text);
  // The path of the folder at `level`, too long to hand to the system.
  std::filesystem::path path(int level) const;

  static std::string name() { return std::string(kNameLength, 'd'); }

 private:
  std::filesystem::path top_;
  std::vector<int> fds_;
  std::vector<std::pair<int, std::string>> written_;
};

}  // namespace keyloft
