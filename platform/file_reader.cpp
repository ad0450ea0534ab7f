/*
 * Each FileReader owns one read-only descriptor. open_regular opens and checks the file. A move
 * hands the descriptor on and leaves -1 behind, so only one object closes it. read uses pread at
 * explicit offsets, so threads share no file position.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

std::optional<std::pair<int, size_t>> open_regular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::pair(fd, static_cast<size_t>(st.st_size));
}

std::optional<FileReader> FileReader::open(const std::string& path) {
  auto opened = open_regular(path);
  if (!opened) return std::nullopt;
  return FileReader(opened->first, opened->second);
}

FileReader::FileReader(FileReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(std::exchange(o.size_, 0)) {}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor this reader held before taking o's.
    this->~FileReader();
    fd_ = std::exchange(o.fd_, -1);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<size_t> FileReader::read(size_t offset, std::span<char> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file: a 10-byte file read at offset 6 into 8 bytes gives 4.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace platform
