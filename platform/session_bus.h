// The user's session bus, for an app that runs setgid.
#pragma once

#include <QDBusConnection>

namespace desktop {

// The session bus the environment names (DBUS_SESSION_BUS_ADDRESS, else the
// bus in XDG_RUNTIME_DIR). The D-Bus library ignores that environment in a
// setgid program, and the app is one; which bus the user's own app talks to
// is the user's to say, so the app reads the address itself. Connected once;
// Qt's own session bus where the environment names none.
QDBusConnection session_bus();

}  // namespace desktop
