#include "extension/identity.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
std::optional<std::string> start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string f;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> f)) return std::nullopt;
  return f;
}

}  // namespace

std::optional<std::string> process_token(pid_t pid) {
  auto start = start_time(pid);
  if (!start) return std::nullopt;
  return std::to_string(pid) + ":" + *start;
}

std::optional<std::string> process_path(std::string_view token) {
  size_t colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  char* end = nullptr;
  std::string pid_text(token.substr(0, colon));
  long pid = std::strtol(pid_text.c_str(), &end, 10);
  if (*end || pid <= 0) return std::nullopt;
  char buf[PATH_MAX];
  std::string exe = "/proc/" + pid_text + "/exe";
  if (!realpath(exe.c_str(), buf)) return std::nullopt;
  // The process must still be the one the token named.
  if (process_token(static_cast<pid_t>(pid)) != token) return std::nullopt;
  return std::string(buf);
}

bool runs_file(std::string_view token, const std::string& path) {
  std::string exe = "/proc/" + std::string(token.substr(0, token.find(':'))) + "/exe";
  struct stat running{}, named{};
  return ::stat(exe.c_str(), &running) == 0 && ::stat(path.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
         running.st_ino == named.st_ino;
}

}  // namespace PurlowFilter
