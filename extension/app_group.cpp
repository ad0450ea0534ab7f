#include "extension/app_group.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/proc.h"

namespace PurlowFilter {

namespace {

// Whether some user's primary group is `gid`: that user's processes all hold it.
bool someones_primary(gid_t gid) {
  setpwent();
  bool found = false;
  while (passwd* p = getpwent()) found = found || p->pw_gid == gid;
  endpwent();
  return found;
}

}  // namespace

fw::Result<gid_t> app_group(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return fw::err("the app " + path + " is missing");
  if (!(st.st_mode & S_ISGID)) return fw::err("the app " + path + " is not setgid to a group of its own");
  if (st.st_gid == 0) return fw::err("the app " + path + " is setgid to root's group");
  group entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getgrgid_r(st.st_gid, &entry, text.data(), text.size(), &found) != 0 || !found)
    return fw::err("the app's group " + std::to_string(st.st_gid) + " does not exist");
  std::string name = found->gr_name;
  if (found->gr_mem && found->gr_mem[0]) return fw::err("the app's group " + name + " has members");
  if (someones_primary(st.st_gid)) return fw::err("the app's group " + name + " is a user's own group");
  return st.st_gid;
}

std::optional<gid_t> effective_group(pid_t pid) {
  auto status = platform::read_text("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  constexpr std::string_view kField = "\nGid:";
  size_t at = status->find(kField);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* real = status->c_str() + at + kField.size();
  std::strtoul(real, &end, 10);  // the real group comes first
  if (end == real) return std::nullopt;
  char* after = nullptr;
  unsigned long effective = std::strtoul(end, &after, 10);
  if (after == end) return std::nullopt;
  return static_cast<gid_t>(effective);
}

}  // namespace PurlowFilter
