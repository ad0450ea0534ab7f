#include "extension/intact.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace PurlowFilter {

namespace {

constexpr std::array<std::string_view, 3> kLoaderVariables{"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT="};

std::optional<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The pid of the process's tracer; 0 when none, none when unreadable.
std::optional<long> tracer(const std::string& proc) {
  auto status = read_all(proc + "/status");
  if (!status) return std::nullopt;
  constexpr std::string_view kField = "\nTracerPid:";
  size_t at = status->find(kField);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(status->c_str() + at + kField.size(), nullptr, 10);
}

}  // namespace

fw::Result<void> intact(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  auto traced_by = tracer(proc);
  if (!traced_by) return fw::err("its status cannot be read");
  if (*traced_by != 0) return fw::err("it is traced by process " + std::to_string(*traced_by));
  auto env = read_all(proc + "/environ");
  if (!env) return fw::err("its environment cannot be read");
  for (size_t at = 0; at < env->size();) {
    size_t end = env->find('\0', at);
    if (end == std::string::npos) end = env->size();
    std::string_view entry = std::string_view(*env).substr(at, end - at);
    for (std::string_view variable : kLoaderVariables)
      if (entry.starts_with(variable))
        return fw::err("it was started with " + std::string(variable.substr(0, variable.size() - 1)));
    at = end + 1;
  }
  return {};
}

}  // namespace PurlowFilter
