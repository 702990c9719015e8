// An owned file descriptor: closed by its destructor, moved but never
// copied.  For local files and directories; sockets that may carry a
// transport are closed through the connection layer instead.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  unique_fd &operator=(unique_fd &&o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer owns it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (errno survives) and takes FD.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int err = errno;
      ::close(fd_);
      errno = err;
    }
    fd_ = fd;
  }

private:
  int fd_ = -1;
};
