/*
 * Checks the group the app file is installed setgid to, and reads other processes' groups.
 * app_group requires the setgid bit and a group that is not root's, has no listed members and is
 * no user's primary group. parse_groups takes the real and effective gids from a status text.
 * groups_of applies it to /proc/PID/status.
 */
#include "extension/app_group.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/proc.h"

namespace PurlowFilter {

namespace {

// Whether some user's primary group is `gid`: that user's processes all hold it.
bool someones_primary(gid_t gid) {
  // Rewinds the user database so the scan covers every entry; it runs to the end even after a
  // match.
  setpwent();
  bool found = false;
  while (passwd* p = getpwent()) found = found || p->pw_gid == gid;
  endpwent();
  return found;
}

}  // namespace

fw::Result<gid_t> app_group(const std::string& path) {
  struct stat st{};
  // stat follows links, so the mode and group checked are those of the file the path leads to.
  if (stat(path.c_str(), &st) != 0) return fw::err("the app " + path + " is missing");
  if (!(st.st_mode & S_ISGID)) return fw::err("the app " + path + " is not setgid to a group of its own");
  if (st.st_gid == 0) return fw::err("the app " + path + " is setgid to root's group");
  group entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getgrgid_r(st.st_gid, &entry, text.data(), text.size(), &found) != 0 || !found)
    return fw::err("the app's group " + std::to_string(st.st_gid) + " does not exist");
  std::string name = found->gr_name;
  // gr_mem is a null-terminated list, so a non-null first entry means the group has at least one
  // member.
  if (found->gr_mem && found->gr_mem[0]) return fw::err("the app's group " + name + " has members");
  if (someones_primary(st.st_gid)) return fw::err("the app's group " + name + " is a user's own group");
  return st.st_gid;
}

std::optional<Groups> parse_groups(std::string_view status) {
  // The leading newline anchors the match at the start of a line.
  constexpr std::string_view kField = "\nGid:";
  size_t at = status.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + kField.size());
  line = line.substr(0, line.find('\n'));
  Groups g;
  // Real comes first and effective second, the order of the fields in the line.
  for (gid_t* field : {&g.real, &g.effective}) {
    size_t digits = line.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    auto [end, failed] = std::from_chars(line.data(), line.data() + line.size(), *field);
    // A number must end at the line's end or at a tab or space. For example,
    // "\t1000\t1001\t1001\t1001" gives real 1000 and effective 1001, while "1000x" is refused; a
    // value too large for gid_t also fails from_chars.
    if (failed != std::errc() || (end != line.data() + line.size() && *end != '\t' && *end != ' ')) return std::nullopt;
    line.remove_prefix(static_cast<size_t>(end - line.data()));
  }
  return g;
}

std::optional<Groups> groups_of(pid_t pid) {
  auto status = platform::read_text("/proc/" + std::to_string(pid) + "/status");
  return status ? parse_groups(*status) : std::nullopt;
}

}  // namespace PurlowFilter
