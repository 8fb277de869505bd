#include "platform/fs/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavik::fs {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close_checked() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails (EINTR included): never retry.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

}  // namespace tavik::fs
