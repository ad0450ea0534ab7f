// A regular file opened for reading stretches of it by offset, from any
// thread, into buffers of the caller's. A large file read in pieces on
// several threads goes through a buffer per thread, reused from piece to
// piece: each page of a fresh mapping costs a fault on first touch (on a
// virtual machine, several times what copying the page costs), while a
// reused buffer is touched once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace platform {

// `path` opened for reading and its size; none when it cannot be opened, is
// not a regular file or is empty (then nothing is left open).
std::optional<std::pair<int, size_t>> open_regular(const std::string& path);

class FileReader {
 public:
  // None when the path cannot be opened, is not a regular file or is empty.
  static std::optional<FileReader> open(const std::string& path);

  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&& o) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The size when opened.
  size_t size() const { return size_; }
  // Reads into `out` from `offset` on: the count read, short only where the
  // file ends; none on an error.
  std::optional<size_t> read(size_t offset, std::span<char> out) const;

 private:
  FileReader(int fd, size_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace platform
