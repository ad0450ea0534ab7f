// Whether a process runs its program as the program was built: no debugger
// attached and no code put in by the loader's environment or loaded later
// from a file an ordinary user controls. A same-user
// debugger or a preloaded library runs inside the process and speaks with its
// voice; the app's own file alone does not vouch for that.
#pragma once

#include <sys/types.h>

#include "framework/result.h"

namespace PurlowFilter {

// Refuses a process that is traced (TracerPid in /proc/PID/status) or whose
// start-up environment (/proc/PID/environ, readable by root) names a library
// for the loader to add or search first (LD_PRELOAD, LD_LIBRARY_PATH,
// LD_AUDIT), or that has code mapped from a file anyone but root could write
// (a plug-in or library loaded from a user's folder, a memory file). Anything
// it cannot read counts against the process.
fw::Result<void> intact(pid_t pid);

}  // namespace PurlowFilter
