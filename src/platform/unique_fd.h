// UniqueFd: the one owner of an open file descriptor, which it closes when it
// goes, so that no early return can leak one.
#pragma once

#include <utility>

namespace keyloft {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd` (a negative value owns nothing).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes over `fd`.
  void reset(int fd = -1);
  // Closes now and answers 0 or close's errno, for a writer that must know
  // whether its data reached the file. Owns nothing afterwards.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace keyloft
