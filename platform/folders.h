// The folders the app makes in its user's home: its data folder and the
// folders above it, the autostart folder, the folder it exports into.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Makes `path` and each missing folder above it, each 0700 whatever the
// umask: only the user may list or change what the app keeps there (its
// files are never group- or other-writable either). Folders already there are
// left as they are. Empty, or why a folder could not be made.
std::error_code make_folders(const std::filesystem::path& path);

}  // namespace platform
