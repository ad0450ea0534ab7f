// A kernel file read again and again, kept open between reads: opening a
// /proc file walks its path each time, which costs more than reading it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

// For the kernel's files of short lines, whose text is made anew at each
// read from the start; a regular file replaced by another is not followed.
class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)) {}
  ~KeptFile();
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // The whole text as it is now; none when the file cannot be read, and then
  // it is opened afresh at the next read.
  std::optional<std::string> read();

 private:
  void close();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;  // kept, so that a read fills no fresh page
};

}  // namespace platform
