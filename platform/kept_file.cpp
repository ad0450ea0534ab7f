#include "kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

KeptFile::~KeptFile() { close(); }

void KeptFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The kernel makes such a text a page at a time and fills a read up to the
// last line that fits its page: a read that comes back shorter than half a
// page has given the end, as a short read of a regular file has, and the
// read that would give nothing is spared.
constexpr size_t ENDED_BELOW = 2048;

std::optional<std::string> KeptFile::read() {
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return std::nullopt;
  if (buffer_.empty()) buffer_.resize(4096);
  size_t size = 0;
  while (true) {
    if (size == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    size_t room = buffer_.size() - size;
    // By offset: no seek to the start before each read.
    ssize_t n = ::pread(fd_, buffer_.data() + size, room, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close();
      return std::nullopt;
    }
    size += static_cast<size_t>(n);
    if (n == 0 || (static_cast<size_t>(n) < room && static_cast<size_t>(n) < ENDED_BELOW)) break;
  }
  return buffer_.substr(0, size);
}

}  // namespace platform
