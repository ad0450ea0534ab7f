// The app's own group: the app is installed setgid to a group no user is in,
// so only a process that executed the installed app holds it as its
// effective group. The loader then runs the app in secure mode (it ignores
// LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT), and its user can neither trace
// it nor read its memory. A process can't take that group later, nor a
// traced exec get it: the group says what was executed, where the exe link
// and /proc reads say only what the process lets them say.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace PurlowFilter {

// None: no process holds it.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// The group of the app program at `path`: the file is setgid, and its group
// is not root's, has no members and is no user's primary group. The error
// says what is wrong.
fw::Result<gid_t> app_group(const std::string& path);

// A process's real and effective groups. The app holds its group as its
// effective group alone: a process whose real group is the app's already
// execs the app in no secure mode (the loader takes LD_PRELOAD and the rest
// from it), and an ordinary user never drops that real group again. So such a
// process is never the app, whatever it executed.
struct Groups {
  gid_t real = kNoGroup;
  gid_t effective = kNoGroup;
};

// The first two fields of the Gid line of a /proc/PID/status text; none
// without a well-formed one.
std::optional<Groups> parse_groups(std::string_view status);
// The groups of process `pid`; none when they can't be read.
std::optional<Groups> groups_of(pid_t pid);

}  // namespace PurlowFilter
