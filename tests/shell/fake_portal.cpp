/*
 * Serves a settings portal that holds one colour scheme. Read returns it for any group and key,
 * and set_scheme stores it before emitting SettingChanged, so a listener that reads back sees the
 * new value.
 */
#include "fake_portal.h"

namespace testkit {

bool FakePortal::serve(QDBusConnection bus) {
  return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
         bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void FakePortal::set_scheme(uint scheme) {
  scheme_ = scheme;
  emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                      QDBusVariant(scheme));
}

QDBusVariant FakePortal::Read(const QString&, const QString&) {
  return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme_)));
}

}  // namespace testkit
