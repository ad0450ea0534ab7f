// The filter's folder: root-owned, mode 0700, holding what it last received.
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

 private:
  fw::Result<void> ensure();

  std::string dir_;
  std::mutex m_;
  std::map<std::string, uint64_t> written_;  // name → last version written
};

}  // namespace PurlowFilter
