/*
 * Maps a whole regular file read-only and gives back pages the reader has passed. `open` maps the
 * file and closes its descriptor, `text` views the mapping, and `release_before` drops whole
 * STEP-aligned spans behind the reader. The destructor and move-assignment unmap the mapping.
 */
#include "platform/mapped_file.h"

#include "platform/file_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform {

std::optional<MappedFile> MappedFile::open(const std::string& path) {
  auto opened = open_regular(path);
  if (!opened) return std::nullopt;
  auto [fd, size] = *opened;
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);  // the mapping keeps the file
  if (base == MAP_FAILED) return std::nullopt;
  // Read ahead further, as for a file read straight through.
  ::madvise(base, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const char*>(base), size);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)), size_(std::exchange(o.size_, 0)), released_(std::exchange(o.released_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The old mapping is unmapped by running the destructor in place before this object takes the
    // other's fields.
    this->~MappedFile();
    base_ = std::exchange(o.base_, nullptr);
    size_ = std::exchange(o.size_, 0);
    released_ = std::exchange(o.released_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (base_) ::munmap(const_cast<char*>(base_), size_);
}

void MappedFile::release_before(size_t offset) {
  auto start = reinterpret_cast<uintptr_t>(base_);
  // Rounding is done on the address, not the offset. If the base sits 1 MiB past a 2 MiB boundary,
  // an offset of 2 MiB gives an end at base + 1 MiB.
  uintptr_t end = (start + std::min(offset, size_)) / STEP * STEP;
  // `released_` only grows, so an end that has not passed it has nothing new to give back.
  if (end <= start + released_) return;
  ::madvise(const_cast<char*>(base_) + released_, end - start - released_, MADV_DONTNEED);
  released_ = end - start;
}

}  // namespace platform
