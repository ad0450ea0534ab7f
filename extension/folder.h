// The filter's folder: root-owned, mode 0700, holding what it last received.
// It is reached without following symbolic links, and used only while it is
// the daemon's own.
// Every write replaces its file atomically, and all writes go through one lock
// in version order, so an older snapshot never lands over a newer one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace PurlowFilter {

class Folder {
 public:
  explicit Folder(std::string dir) : dir_(std::move(dir)) {}

  const std::string& path() const { return dir_; }
  std::optional<std::string> read(const std::string& name) const;
  // Creates the folder when missing and writes `bytes` through "NAME.tmp" and
  // a rename, unless a version of `name` newer than `version` was already
  // written (then there is nothing to do). Fails with the system's message.
  fw::Result<void> write(const std::string& name, std::string_view bytes, uint64_t version);
  // At start: creates the folder when missing, and says what is wrong when
  // the path leads through a symbolic link, or the folder or a file in it is
  // not the daemon's own (root's), not a regular file, or writable by others.
  fw::Result<void> check() const;

 private:
  // The folder, opened (and created when missing) as check() requires it.
  fw::Result<int> open_dir() const;

  std::string dir_;
  std::mutex m_;
  std::map<std::string, uint64_t> written_;  // name → last version written
};

}  // namespace PurlowFilter
