// Tells when something in a few folders changes: an entry made, removed,
// renamed, written or given other attributes, or the folder itself. A folder
// that is not there is watched for in the folder above it, and watched
// itself once it is.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace PurlowFilter {

class FolderWatch {
 public:
  explicit FolderWatch(std::vector<std::string> folders);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Readable when something came in; -1 where the kernel watches nothing.
  int fd() const { return fd_; }
  // Takes what came in, without waiting: true when any of it was a change.
  bool changed();

 private:
  void watch();
  int fd_ = -1;
  std::vector<std::string> folders_;
  // By watch: "" for a watched folder, the name of the missing folder for
  // the folder above it.
  std::unordered_map<int, std::string> watches_;
};

}  // namespace PurlowFilter
