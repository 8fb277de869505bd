#pragma once
// An owned file descriptor: closed on destruction, move-only. Shared by the file helpers of this
// layer; other layers should not need raw descriptors.

#include <utility>

namespace tavik::fs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor (if any). Errors from close are ignored here; callers that must know
  // whether the data reached the file call close_checked.
  void reset(int fd = -1);

  // Closes and returns 0, or the errno of a failed close (the descriptor is gone either way).
  int close_checked();

 private:
  int fd_ = -1;
};

}  // namespace tavik::fs
