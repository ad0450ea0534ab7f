// Writes all of `bytes` to `fd`, through short writes and interruptions;
// false (errno set) on the first failure.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace PurlowFilter {

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace PurlowFilter
