// A notification service of the tests' own: it owns
// "org.freedesktop.Notifications" on a bus, records every Notify call and
// emits ActionInvoked when told to (from the test, or over the bus with its
// extra method Invoke).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace testkit {

class FakeNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    uint id;
    QString app, summary, body;
    QStringList actions;  // key, label, key, label, …
    QString icon;
    QVariantMap hints;
    int timeout = -1;
  };
  // Serves on `bus` with these capabilities; false when the name or the path is taken.
  bool serve(QDBusConnection bus, QStringList capabilities);
  std::vector<Call> calls;
  std::vector<uint> closed;  // the ids CloseNotification was called with, in order
  // Runs after each recorded call.
  std::function<void(const Call&)> on_call;
  // Runs after each CloseNotification.
  std::function<void(uint)> on_close;

 public slots:
  QStringList GetCapabilities();
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout);
  QString GetServerInformation(QString& vendor, QString& version, QString& spec);
  void CloseNotification(uint id);
  // The user chose the action `key` of notification `id`.
  void Invoke(uint id, const QString& key);

 signals:
  void ActionInvoked(uint id, const QString& key);
  void NotificationClosed(uint id, uint reason);

 private:
  QStringList capabilities_;
  uint next_ = 1;
};

}  // namespace testkit
