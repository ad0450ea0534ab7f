#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

// Walks the path one component at a time, calling mkdir with 0700 on each prefix.
std::error_code make_folders(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const auto& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  std::error_code failed;
  // An existing file at the end passes mkdir with EEXIST; this check turns it into
  // not_a_directory.
  if (!std::filesystem::is_directory(path, failed) && !failed) failed = std::make_error_code(std::errc::not_a_directory);
  return failed;
}

}  // namespace platform
