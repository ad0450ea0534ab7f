#include "proc.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<int64_t> parse_btime(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.starts_with("btime ")) continue;
    line.remove_prefix(6);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    int64_t v = 0;
    auto r = std::from_chars(line.data(), line.data() + line.size(), v);
    if (r.ec != std::errc() || v <= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<int64_t> boot_time() {
  static const std::optional<int64_t> once = [] {
    auto text = read_text("/proc/stat");
    return text ? parse_btime(*text) : std::nullopt;
  }();
  return once;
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
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace platform
