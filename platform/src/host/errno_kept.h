// OS/2 calls report through their result code; errno belongs to the
// application, and host calls made on its behalf must not change it.
#pragma once

#include <cerrno>

namespace platform {

class errno_kept {
 public:
  errno_kept() : saved_(errno) {}
  ~errno_kept() { errno = saved_; }
  errno_kept(const errno_kept&) = delete;
  errno_kept& operator=(const errno_kept&) = delete;

 private:
  int saved_;
};

}  // namespace platform
