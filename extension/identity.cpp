#include "extension/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/proc.h"

namespace PurlowFilter {

std::string appName(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  for (auto p : parts)
    if (p.ends_with(".app")) return std::string(p.substr(0, p.size() - 4));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (*it != "versions" && !((*it)[0] >= '0' && (*it)[0] <= '9')) return std::string(*it);
  return std::string(path);
}

namespace {

std::string exe_link(uint32_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

// Whether the token's process still runs, and runs the token's file: by
// either number of its device (a token the exec recorder gave has an
// overlay's own, where the exe link gives a layer's).
bool still_runs(const TokenParts& t) {
  auto pid = static_cast<pid_t>(t.pid);
  if (platform::start_time(pid) != t.start) return false;
  auto exe = platform::file_identity(exe_link(t.pid), "/proc/" + std::to_string(t.pid) + "/mountinfo");
  bool same = exe ? exe->on(t.dev) && exe->ino == t.ino : t.dev == 0 && t.ino == 0;
  // Read again: the exe link was of the token's process only while it runs.
  return same && platform::start_time(pid) == t.start;
}

}  // namespace

// Written in place, one allocation: every connection the kernel lets
// through on an approval gets one.
std::string make_token(uint32_t pid, uint64_t start, uint64_t dev, uint64_t ino) {
  char text[4 * 21];
  char* at = text;
  for (uint64_t field : {uint64_t{pid}, start, dev, ino}) {
    if (at != text) *at++ = ':';
    at = std::to_chars(at, text + sizeof text, field).ptr;
  }
  return std::string(text, at);
}

std::optional<TokenParts> parse_token(std::string_view token) {
  TokenParts t;
  const char* at = token.data();
  const char* end = at + token.size();
  // Each field a number, followed by ':' but the last.
  auto field = [&](auto& out, bool last) {
    auto r = std::from_chars(at, end, out);
    if (r.ec != std::errc() || (last ? r.ptr != end : r.ptr == end || *r.ptr != ':')) return false;
    at = r.ptr + (last ? 0 : 1);
    return true;
  };
  if (field(t.pid, false) && field(t.start, false) && field(t.dev, false) && field(t.ino, true)) return t;
  return std::nullopt;
}

std::pair<uint64_t, uint64_t> program_file(pid_t pid) {
  struct stat exe{};
  if (::stat(exe_link(static_cast<uint32_t>(pid)).c_str(), &exe) != 0) return {0, 0};
  return {exe.st_dev, exe.st_ino};
}

std::optional<std::string> process_token(pid_t pid) {
  auto start = platform::start_time(pid);
  if (!start) return std::nullopt;
  auto [dev, ino] = program_file(pid);
  return make_token(static_cast<uint32_t>(pid), *start, dev, ino);
}

std::optional<uid_t> user_of(pid_t pid) {
  std::istringstream status(platform::read_text("/proc/" + std::to_string(pid) + "/status").value_or(""));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    unsigned long real = 0;
    size_t at = line.find_first_not_of(" \t", 4);
    if (at == std::string::npos || std::from_chars(line.data() + at, line.data() + line.size(), real).ec != std::errc())
      return std::nullopt;
    return static_cast<uid_t>(real);
  }
  return std::nullopt;
}

std::optional<uid_t> process_uid(std::string_view token) {
  auto parts = parse_token(token);
  if (!parts || parts->pid == 0) return std::nullopt;
  auto uid = user_of(static_cast<pid_t>(parts->pid));
  // Read after the status: the pid still names the token's process.
  if (!uid || !still_runs(*parts)) return std::nullopt;
  return uid;
}

std::optional<Program> process_program(std::string_view token) {
  auto parts = parse_token(token);
  if (!parts || parts->pid == 0) return std::nullopt;
  std::string exe = exe_link(parts->pid);
  char buf[PATH_MAX];
  Program p;
  if (realpath(exe.c_str(), buf)) {
    p.path = buf;
  } else {
    // Removed, or never in a folder: the link says what it was called.
    ssize_t n = ::readlink(exe.c_str(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    p.path.assign(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.path.ends_with(kDeleted)) p.path.resize(p.path.size() - kDeleted.size());
    p.on_disk = false;
  }
  // The process must still be the one the token named, running that program.
  if (!still_runs(*parts)) return std::nullopt;
  return p;
}

bool runs_file(std::string_view token, const std::string& path) {
  auto parts = parse_token(token);
  auto named = parts ? platform::file_identity(path) : std::nullopt;
  return named && named->on(parts->dev) && named->ino == parts->ino;
}

}  // namespace PurlowFilter
