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

#include "framework/result.h"

namespace PurlowFilter {

// None: no process holds it.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// The group of the app program at `path`: the file is setgid, and its group
// is not root's, has no members and is no user's primary group. The error
// says what is wrong.
fw::Result<gid_t> app_group(const std::string& path);

// The effective group of process `pid` (the second field of its status'
// Gid line); none when it can't be read.
std::optional<gid_t> effective_group(pid_t pid);

}  // namespace PurlowFilter
