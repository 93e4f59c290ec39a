// The system calls of a folder walk. Each folder's names are read in full
// with getdents64 before any of them is visited, so that a walk holds one
// descriptor per folder it is in and never sees a listing change under it;
// every folder and file below the first is opened relative to its parent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"
#include "platform/unique_fd.h"

namespace keyloft {

struct FolderListing {
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    // What the listing says the entry is (Unknown where the file system does
    // not say).
    FileKind kind;
  };
  std::string names;
  std::vector<Entry> entries;

  std::string_view name(const Entry& entry) const { return {names.data() + entry.offset, entry.length}; }
};

// Opens folders and reads their listings, the latter through one buffer
// reused from folder to folder. A test puts a reader of its own in its place
// to fail a call part-way, which no real file system does on demand. Every
// call answers 0 or the errno of its failure, and closes no descriptor it is
// given.
class FolderReader {
 public:
  virtual ~FolderReader() = default;

  // Opens the folder at `path`, links followed, into `folder`.
  virtual int open_folder(const std::string& path, UniqueFd& folder);
  // Opens the folder `name` inside the folder open as `parent_fd` into
  // `folder`; a link there is refused (ELOOP or ENOTDIR), never followed.
  virtual int open_folder_at(int parent_fd, const std::string& name, UniqueFd& folder);
  // Opens the file `name` inside the folder open as `parent_fd` for reading
  // into `file`. A link there is refused with ELOOP; a pipe is opened without
  // waiting for a writer, and a terminal never becomes the controlling one.
  virtual int open_file_at(int parent_fd, const std::string& name, UniqueFd& file);
  // file_status_at of `name` inside the folder open as `parent_fd`.
  virtual FileStatus status_at(int parent_fd, const std::string& name);

  // Replaces `listing` with every name of the folder open as `fd` but "." and
  // "..". Answers 0, or the errno of a failure part-way, with the names read
  // before it kept.
  virtual int read(int fd, FolderListing& listing);

 private:
  // The kernel's directory records land here, 8-byte aligned as they expect.
  struct alignas(8) RecordBuffer : std::array<char, 32 * 1024> {};
  std::unique_ptr<RecordBuffer> buffer_ = std::make_unique<RecordBuffer>();
};

}  // namespace keyloft
