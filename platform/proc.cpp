/*
 * Reads whole files into strings and parses pieces of /proc text, each parser giving none on any
 * malformed input rather than a partial value. read_text_into does the reading and read_text wraps
 * it with a fresh buffer. boot_time and boot_id keep their first answer, failure included, in
 * function statics for the life of the process. mounted_paths and mount_device walk mountinfo text
 * line by line through mount_fields and device_of. file_identity takes every fact from one O_PATH
 * descriptor and, on an overlay, asks mount_device for the overlay's own device.
 */
#include "proc.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform {

bool read_text_into(const std::string& path, std::string& out, ReadFailure* failure) {
  // Clearing `out` means a failed read never leaves an earlier file's bytes behind; `missing` is
  // true only for ENOENT or ENOTDIR, so EACCES gives false.
  auto fail = [&](int e) {
    out.clear();
    if (failure) *failure = ReadFailure{e == ENOENT || e == ENOTDIR, std::strerror(e)};
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st{};
  // A directory opens read-only without error; it is refused here with EISDIR. A failed fstat is
  // not an error: st_size stays 0 and the 4096-byte start is used.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(EISDIR);
  }
  // Read straight into the buffer; it grows only when the file outgrew its size.
  // What the buffer held is written over, not cleared first: growing a string
  // fills the new part with zeros, which for a reused buffer of megabytes
  // would be most of it each time.
  size_t size = 0;
  // One byte over the stat size lets a file read whole end on a read of 0 without doubling: a
  // 100-byte file gets 101 bytes, reads 100, then 0. /proc files report size 0, hence 4096.
  size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  if (out.size() < want) out.resize(want);
  while (true) {
    // `want` is at least 1, so doubling always grows the buffer: 4096 becomes 8192.
    if (size == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  // Only the length shrinks; the capacity is kept for the next reuse.
  out.resize(size);
  return true;
}

std::optional<std::string> read_text(const std::string& path, ReadFailure* failure) {
  std::string out;
  if (!read_text_into(path, out, failure)) return std::nullopt;
  return out;
}


std::optional<int64_t> parse_btime(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The first "btime " line decides; later ones are never looked at.
    if (!line.starts_with("btime ")) continue;
    line.remove_prefix(6);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    int64_t v = 0;
    // from_chars stops at the first non-digit, so trailing text is accepted: "btime 12345\n" gives
    // 12345; zero or negative gives none.
    auto r = std::from_chars(line.data(), line.data() + line.size(), v);
    if (r.ec != std::errc() || v <= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<int64_t> boot_time() {
  // Runs once even with racing threads, and a failed read stays none for good.
  static const std::optional<int64_t> once = [] {
    auto text = read_text("/proc/stat");
    return text ? parse_btime(*text) : std::nullopt;
  }();
  return once;
}

std::optional<std::string> boot_id() {
  static const std::optional<std::string> once = []() -> std::optional<std::string> {
    auto text = read_text("/proc/sys/kernel/random/boot_id");
    while (text && !text->empty() && text->back() == '\n') text->pop_back();
    if (!text || text->empty()) return std::nullopt;
    return text;
  }();
  return once;
}

std::optional<uint64_t> start_time(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces: count from its end.
  size_t at = stat ? stat->rfind(')') : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(at + 1);
  // Field 1 is the pid and field 2 the name, so the first token after ')' is field 3; runs of
  // spaces between tokens are skipped.
  for (int field = 3; field <= 22; ++field) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) return whole_number<uint64_t>(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::optional<int32_t> pidfd_pid(int pidfd) {
  auto info = read_text("/proc/self/fdinfo/" + std::to_string(pidfd));
  // 6 is the length of "\nPid:\t"; the newline keeps the match at a line's start.
  size_t at = info ? info->find("\nPid:\t") : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*info).substr(at + 6);
  int32_t pid = 0;
  // from_chars stops at the line's newline.
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (r.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> pid_path(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  char buf[4096];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this suffix once the file is unlinked.
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

namespace {

// A path of /proc/PID/mountinfo as the kernel writes it: a space, tab,
// newline or backslash is a backslash and three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash not followed by three octal digits is copied as is; "\040" gives (0*64 + 4*8 +
    // 0) = 32, a space.
    if (field[i] == '\\' && field.size() - i >= 4 && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The first five fields of a mountinfo line: ids, "MAJOR:MINOR", the mount's
// root within its file system, and where it is mounted.
std::optional<std::vector<std::string_view>> mount_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t at = 0; fields.size() < 5;) {
    size_t space = line.find(' ', at);
    // A line with fewer than five spaces, the empty last one included, yields none.
    if (space == std::string_view::npos) return std::nullopt;
    fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return fields;
}

std::optional<uint64_t> device_of(std::string_view numbers) {
  size_t colon = numbers.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Both halves must be whole numbers: "8:1" gives makedev(8, 1), "8:" none.
  auto major = whole_number<unsigned>(numbers.substr(0, colon)), minor = whole_number<unsigned>(numbers.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return makedev(*major, *minor);
}

}  // namespace

std::vector<std::string> mounted_paths(std::string_view mountinfo, uint64_t dev, std::string_view within) {
  std::vector<std::string> paths;
  while (!mountinfo.empty()) {
    size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    auto fields = mount_fields(mountinfo.substr(0, end));
    // The min handles a last line with no newline.
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    // A line that cannot be parsed gives none, which never equals `dev`.
    if (!fields || device_of((*fields)[2]) != dev) continue;
    std::string root = unescaped((*fields)[3]), point = unescaped((*fields)[4]);
    // Cleared so that a root of "/" matches every `within` by an empty prefix.
    if (root == "/") root.clear();
    // The boundary check keeps root "/usr" from matching "/usrx".
    if (!within.starts_with(root) || (within.size() > root.size() && within[root.size()] != '/')) continue;
    std::string_view rest = within.substr(root.size());
    // Root "/home" at "/mnt/h" with within "/home/a" gives "/mnt/h/a"; at "/" the rest alone
    // avoids "//a".
    paths.push_back(point == "/" && !rest.empty() ? std::string(rest) : point + std::string(rest));
  }
  return paths;
}

std::vector<std::string> mounted_paths(uint64_t dev, std::string_view within) {
  auto mountinfo = read_text("/proc/self/mountinfo");
  return mountinfo ? mounted_paths(*mountinfo, dev, within) : std::vector<std::string>{};
}

std::optional<uint64_t> mount_device(std::string_view mountinfo, uint64_t id) {
  while (!mountinfo.empty()) {
    size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    auto fields = mount_fields(mountinfo.substr(0, end));
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    // Only the first line with that mount id decides.
    if (fields && whole_number<uint64_t>((*fields)[0]) == id) return device_of((*fields)[2]);
  }
  return std::nullopt;
}

// Read through one descriptor, so that every answer is of one file.
std::optional<FileIdentity> file_identity(const std::string& path, const std::string& mountinfo) {
  // O_PATH opens the file without needing read permission on it.
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct statx st{};
  struct statfs fs{};
  bool read = ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_CTIME | STATX_MNT_ID, &st) == 0 && ::fstatfs(fd, &fs) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  FileIdentity id{makedev(st.stx_dev_major, st.stx_dev_minor), 0, st.stx_ino,
                  static_cast<uint64_t>(st.stx_ctime.tv_sec) * 1'000'000'000 + st.stx_ctime.tv_nsec};
  id.own_dev = id.dev;
  // Only an overlay, and only when the kernel reported the mount id; an unreadable table or an
  // unknown id makes the whole answer none.
  if (fs.f_type == OVERLAYFS_SUPER_MAGIC && (st.stx_mask & STATX_MNT_ID)) {
    auto mounts = read_text(mountinfo);
    auto own = mounts ? mount_device(*mounts, st.stx_mnt_id) : std::nullopt;
    if (!own) return std::nullopt;
    id.own_dev = *own;
  }
  return id;
}

}  // namespace platform
