// Opening at login: an XDG autostart entry for this program in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart). The entry is the only record of the setting; one
// that says Hidden=true is off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace desktop {

// The entry's path; none when HOME is unset.
std::optional<std::string> agent();

// The entry's text for the program at `path` (started with "--at-login"), or
// why that path cannot be written in an entry.
fw::Result<std::string> agent_text(std::string_view path);

// Whether the entry exists and is not hidden.
bool opens_at_login();

// Writes the entry for the running program (only when its text changes) or
// deletes it. Failures print "Purlow: login item: {}" on standard error.
void set_open_at_login(bool on);

// At the installed app's launch: an entry that is on is rewritten when the
// program has moved; one the user turned off stays off.
void migrate_login();

}  // namespace desktop
