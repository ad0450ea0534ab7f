/*
 * Records notifications for tests. serve stores the capabilities, then claims the object path
 * before the bus name. Notify appends a Call with a fresh id and hands it to on_call.
 * CloseNotification and Invoke emit the closing signals that a client waits for.
 */
#include "fake_notifications.h"

namespace testkit {

bool FakeNotifications::serve(QDBusConnection bus, QStringList capabilities) {
  capabilities_ = std::move(capabilities);
  return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
         bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

QStringList FakeNotifications::GetCapabilities() { return capabilities_; }

uint FakeNotifications::Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                               const QStringList& actions, const QVariantMap& hints, int timeout) {
  // Ids count up from next_, which starts at 1, whatever `replaces` asks for; on_call sees the
  // call already stored in `calls`.
  calls.push_back({next_++, app, summary, body, actions, icon, hints, timeout});
  if (on_call) on_call(calls.back());
  return calls.back().id;
}

QString FakeNotifications::GetServerInformation(QString& vendor, QString& version, QString& spec) {
  vendor = QStringLiteral("tests");
  version = QStringLiteral("1");
  spec = QStringLiteral("1.2");
  return QStringLiteral("fake");
}

void FakeNotifications::CloseNotification(uint id) {
  closed.push_back(id);
  if (on_close) on_close(id);
  emit NotificationClosed(id, 3);
}

void FakeNotifications::Invoke(uint id, const QString& key) {
  emit ActionInvoked(id, key);
  emit NotificationClosed(id, 2);
}

}  // namespace testkit
