// A tray host's watcher of the tests' own: it owns
// "org.kde.StatusNotifierWatcher" on a bus and records every item that
// registers with it (the bus name it gave, or its sender's name and path).
// It has a host from the start, or only once one registers.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace testkit {

class FakeWatcher final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  // Serves on `bus`; false when the name or the path is taken.
  bool serve(QDBusConnection bus);
  // Gives the name up and ends the service, as a host that quits.
  void stop();
  // A watcher that waits for its host, as one whose panel is not up yet.
  void without_host() { host_ = false; }
  bool host_registered() const { return host_; }
  int protocol_version() const { return 0; }
  QStringList items() const { return items_; }
  // Runs after each registration, with what was registered.
  std::function<void(const QString&)> on_register;

 public slots:
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString& service);

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  QDBusConnection bus_{QString()};
  QStringList items_;
  bool host_ = true;
};

}  // namespace testkit
