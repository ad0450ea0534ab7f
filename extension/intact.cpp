#include "extension/intact.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/proc.h"

namespace PurlowFilter {

namespace {

constexpr std::array<std::string_view, 3> kLoaderVariables{"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT="};

// The pid of the process's tracer; 0 when none, none when unreadable.
std::optional<long> tracer(const std::string& proc) {
  auto status = platform::read_text(proc + "/status");
  if (!status) return std::nullopt;
  constexpr std::string_view kField = "\nTracerPid:";
  size_t at = status->find(kField);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(status->c_str() + at + kField.size(), nullptr, 10);
}

// maps pads addresses to eight digits; map_files names them unpadded.
std::string map_files_name(const std::string& range) {
  size_t dash = range.find('-');
  if (dash == std::string::npos) return range;
  auto unpadded = [](std::string_view hex) {
    size_t first = hex.find_first_not_of('0');
    return std::string(first == std::string_view::npos ? "0" : hex.substr(first));
  };
  std::string_view r(range);
  return unpadded(r.substr(0, dash)) + "-" + unpadded(r.substr(dash + 1));
}

// A file mapped as code that someone other than root could have written, or
// that can no longer be found; none when every code mapping is root's alone.
// The file is reached through map_files, so a removed file or a memory file
// is judged by what it is, not by the name it had.
std::optional<std::string> foreign_code(const std::string& proc) {
  auto maps = platform::read_text(proc + "/maps");
  if (!maps) return "its memory map cannot be read";
  std::istringstream lines(*maps);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, path);
    // Anonymous code (a JIT's) was written by code already inside; the
    // kernel's own pages ([vdso]) are nobody's file.
    if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path.starts_with('[')) continue;
    struct stat st{};
    if (stat((proc + "/map_files/" + map_files_name(range)).c_str(), &st) != 0)
      return "it runs code from " + path + " that cannot be checked";
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
      return "it runs code from " + path + ", which a user other than root can change";
  }
  return std::nullopt;
}

}  // namespace

fw::Result<void> intact(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  auto traced_by = tracer(proc);
  if (!traced_by) return fw::err("its status cannot be read");
  if (*traced_by != 0) return fw::err("it is traced by process " + std::to_string(*traced_by));
  auto env = platform::read_text(proc + "/environ");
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
  if (auto foreign = foreign_code(proc)) return fw::err(*foreign);
  return {};
}

}  // namespace PurlowFilter
