// Chains of folders deeper than the system's path-length limit, made
// relative to each other, for the walks that must depend neither on a full
// path nor on the call stack.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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

// A chain of any number of folders, each named "d", below an existing folder:
// made one level below the other with mkdirat, holding one descriptor at a
// time, so it can be deeper than a process may hold descriptors. It stays on
// disk; TempDir removes it with the folder it is in.
class FolderChain {
 public:
  FolderChain(std::filesystem::path top, int levels) : top_(std::move(top)), levels_(levels) {}

  // Makes the chain; false when a level cannot be made.
  bool make() const;
  // Writes `text` as the new file `name` in the folder at `level` (0 is the
  // top). False when it cannot.
  bool write(int level, const std::string& name, std::string_view text) const;
  // The path of the folder at `level`, too long to hand to the system.
  std::filesystem::path path(int level) const;
  // The path below the top of `name` in the folder at `level`.
  static std::string relative_path(int level, std::string_view name);

  int levels() const { return levels_; }

 private:
  std::filesystem::path top_;
  int levels_;
};

}  // namespace keyloft
