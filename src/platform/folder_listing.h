// The names of one open folder, read in full with getdents64 before any of
// them is visited, so that a walk holds one descriptor per folder it is in
// and never sees a listing change under it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keyloft {

struct FolderListing {
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    // The d_type of the entry (DT_UNKNOWN where the file system does not say).
    unsigned char type;
  };
  std::string names;
  std::vector<Entry> entries;

  std::string_view name(const Entry& entry) const { return {names.data() + entry.offset, entry.length}; }
};

// Reads listings through one buffer, reused from folder to folder. A test
// puts a reader of its own in its place to fail a listing part-way, which no
// real file system does on demand.
class FolderReader {
 public:
  virtual ~FolderReader() = default;

  // Replaces `listing` with every name of the folder open as `fd` but "." and
  // "..". Answers 0, or the errno of a failure part-way, with the names read
  // before it kept. Does not close `fd`.
  virtual int read(int fd, FolderListing& listing);

 private:
  // The kernel's directory records land here, 8-byte aligned as they expect.
  struct alignas(8) RecordBuffer : std::array<char, 32 * 1024> {};
  std::unique_ptr<RecordBuffer> buffer_ = std::make_unique<RecordBuffer>();
};

}  // namespace keyloft
