#include "platform/portal_scheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace desktop {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS = QStringLiteral("org.freedesktop.portal.Settings");
const QString GROUP = QStringLiteral("org.freedesktop.appearance");
const QString KEY = QStringLiteral("color-scheme");

// Read answers with the value wrapped in a second variant; the signal does not.
QVariant unwrapped(QVariant v) {
  while (v.userType() == qMetaTypeId<QDBusVariant>()) v = qvariant_cast<QDBusVariant>(v).variant();
  return v;
}

}  // namespace

PortalScheme::PortalScheme(QDBusConnection bus, std::function<void(std::optional<bool>)> changed)
    : changed_(std::move(changed)) {
  // The slot is matched by its signature's type names: the variant's must be
  // known before the first connect, or the signal is never delivered.
  qRegisterMetaType<QDBusVariant>();
  bus.connect(SERVICE, PATH, SETTINGS, QStringLiteral("SettingChanged"), this,
              SLOT(setting_changed(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(SERVICE, PATH, SETTINGS, QStringLiteral("Read"));
  read << GROUP << KEY;
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (!reply.isError()) take(reply.value().variant());
    w->deleteLater();
  });
}

void PortalScheme::setting_changed(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group == GROUP && key == KEY) take(value.variant());
}

void PortalScheme::take(const QVariant& value) {
  bool ok = false;
  uint scheme = unwrapped(value).toUInt(&ok);
  std::optional<bool> now;
  if (ok && (scheme == 1 || scheme == 2)) now = scheme == 1;
  if (now == dark_) return;
  dark_ = now;
  if (changed_) changed_(dark_);
}

}  // namespace desktop
