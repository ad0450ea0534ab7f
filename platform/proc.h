// Small readers of the kernel's /proc and /sys files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole file; none when it cannot be opened.
std::optional<std::string> read_text(const std::string& path);

// The boot time in Unix seconds: the "btime" line of /proc/stat, read once per
// process and kept; none when it cannot be read.
std::optional<int64_t> boot_time();
std::optional<int64_t> parse_btime(std::string_view proc_stat);

// The executable's path of a process (readlink of /proc/PID/exe, without the
// " (deleted)" the kernel appends once the file is gone); none when unreadable.
std::optional<std::string> pid_path(int32_t pid);

}  // namespace platform
