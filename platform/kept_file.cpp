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

std::optional<std::string> KeptFile::read() {
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return std::nullopt;
  std::string text(4096, '\0');
  size_t size = 0;
  while (true) {
    if (size == text.size()) text.resize(text.size() * 2);
    // By offset: no seek to the start before each read.
    ssize_t n = ::pread(fd_, text.data() + size, text.size() - size, static_cast<off_t>(size));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close();
      return std::nullopt;
    }
    size += static_cast<size_t>(n);
  }
  text.resize(size);
  return text;
}

}  // namespace platform
