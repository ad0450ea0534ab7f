// A file mapped into memory read-only, for reading a large file once, front
// to back: nothing is copied, and the pages already read can be given back,
// so the reader holds little more of the file than the part it is at.
//
// The mapping shows the file as it is on disk: a file truncated by another
// program while mapped faults on the lost pages. The app replaces its own
// files by renaming, which leaves a mapped file whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class MappedFile {
 public:
  // None when the path cannot be opened or mapped: a missing file, a folder,
  // a special file or a file system that does not map, and a file that shows
  // no size (the kernel's own files have bytes all the same), which is left
  // to reading.
  static std::optional<MappedFile> open(const std::string& path);

  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Memory is given back in steps of a large page's span, at addresses that
  // are multiples of it: each step is one call that every thread of the
  // process pays for, and a large page given back in part would be split.
  static constexpr size_t STEP = size_t{2} << 20;

  std::string_view text() const { return {base_, size_}; }
  // Gives back the memory of the whole steps before `offset`; looked at
  // again, their bytes are read from the file again.
  void release_before(size_t offset);

 private:
  MappedFile(const char* base, size_t size) : base_(base), size_(size) {}

  const char* base_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;  // bytes from the start already given back
};

}  // namespace platform
