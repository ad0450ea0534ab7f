// Reading whole files, and small readers of the kernel's /proc and /sys files.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Why a file could not be read: `missing` tells a file that does not exist
// apart from one that could not be read; `message` is the system's text.
struct ReadFailure {
  bool missing = false;
  std::string message;
};
// The whole file; none when it cannot be read.
std::optional<std::string> read_text(const std::string& path, ReadFailure* failure = nullptr);
// The same into `out`, whose storage is reused (false on failure).
bool read_text_into(const std::string& path, std::string& out, ReadFailure* failure = nullptr);

// A field of a /proc file as a number: the whole of `s`, else none.
template <class T = int32_t>
std::optional<T> whole_number(std::string_view s) {
  T v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The boot time in Unix seconds: the "btime" line of /proc/stat, read once per
// process and kept; none when it cannot be read.
std::optional<int64_t> boot_time();
std::optional<int64_t> parse_btime(std::string_view proc_stat);
// The kernel's id of this boot (/proc/sys/kernel/random/boot_id), read once
// per process and kept; unlike the boot time it stays put when the wall clock
// is stepped. None when it cannot be read.
std::optional<std::string> boot_id();

// When a process started, in clock ticks since boot (field 22 of
// /proc/PID/stat): with the pid, it tells a process from a later one that
// reuses the pid. None when the process is gone.
std::optional<uint64_t> start_time(int32_t pid);
// The pid of the process a pidfd names, as this process's pid namespace
// numbers it (the "Pid:" line of its fdinfo); none once it has ended.
std::optional<int32_t> pidfd_pid(int pidfd);

// The executable's path of a process (readlink of /proc/PID/exe, without the
// " (deleted)" the kernel appends once the file is gone); none when unreadable.
std::optional<std::string> pid_path(int32_t pid);

// Where this process's mount namespace shows `within`, a path from the root
// of the file system on device `dev` ("/bin/ls"): one path for each mount of
// that file system whose root holds it, in the order /proc/self/mountinfo
// lists them. A later mount may hide one: the caller checks what it names.
std::vector<std::string> mounted_paths(uint64_t dev, std::string_view within);
std::vector<std::string> mounted_paths(std::string_view mountinfo, uint64_t dev, std::string_view within);

// The file at `path` (links followed) by stat()'s device, inode and change
// time, and by the device its file system keeps in the file's inode where
// stat() gives another: an overlay gives each layer's, while every file on it
// is the overlay's own to the kernel, found in the mount table `mountinfo`
// (the one of the namespace the path is resolved in). None when it can't be
// read.
struct FileIdentity {
  uint64_t dev = 0;      // as stat() gives it
  uint64_t own_dev = 0;  // the overlay's on an overlay; elsewhere dev
  uint64_t ino = 0;
  uint64_t changed = 0;  // its inode's ctime, ns since the epoch
  // Whether `device` is the file's by either count.
  bool on(uint64_t device) const { return device == dev || device == own_dev; }
};
std::optional<FileIdentity> file_identity(const std::string& path, const std::string& mountinfo = "/proc/self/mountinfo");
// The device ("MAJOR:MINOR") of mount `id` in a mountinfo text.
std::optional<uint64_t> mount_device(std::string_view mountinfo, uint64_t id);

}  // namespace platform
