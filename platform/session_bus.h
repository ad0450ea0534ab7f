// The user's session bus, for an app that runs setgid.
#pragma once

#include <QDBusConnection>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace desktop {

// The session bus the environment names (DBUS_SESSION_BUS_ADDRESS, else the
// bus in XDG_RUNTIME_DIR). The D-Bus library ignores that environment in a
// setgid program, and the app is one; which bus the user's own app talks to
// is the user's to say, so the app reads the address itself, and takes it
// only as a socket to connect to (see `connectable`). Connected once; Qt's
// own session bus where the environment names none; no bus, with a line on
// standard error, where it names something else.
QDBusConnection session_bus();

// The address `session_bus` connects to, where the environment names one the
// app may connect to; none otherwise.
std::optional<std::string> session_address();

// Whether the app may connect to the D-Bus `address` (entries split by ';'):
// each entry a `unix:` socket to connect to, by `path=` or `abstract=`, with
// at most a `guid=`. The library would start a program for some other kinds
// (`unixexec:`, `autolaunch:`), which would keep the app's group; others only
// listen (`unix:` with `tmpdir=`, `dir=` or `runtime=`) or leave the machine.
fw::Result<void> connectable(std::string_view address);

}  // namespace desktop
