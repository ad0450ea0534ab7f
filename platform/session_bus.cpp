#include "platform/session_bus.h"

#include <QString>

namespace desktop {

QDBusConnection session_bus() {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty() && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    address = "unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR") + "/bus";
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // Qt keeps a connection by its name: every call after the first gets it.
  return QDBusConnection::connectToBus(address, QStringLiteral("purlow-session"));
}

}  // namespace desktop
