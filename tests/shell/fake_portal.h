// The desktop's settings portal of the tests' own: it owns
// "org.freedesktop.portal.Desktop" on a bus and answers the appearance's
// "color-scheme" as the real one does (the value wrapped twice), telling
// listeners when the test changes it (a call, or its method set_scheme).
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace testkit {

class FakePortal final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortal(uint scheme) : scheme_(scheme) {}
  // Serves on `bus`; false when the name or the path is taken.
  bool serve(QDBusConnection bus);

 public slots:
  QDBusVariant Read(const QString& group, const QString& key);
  // 0 no preference, 1 dark, 2 light. On the bus too, for the desktop tests.
  void set_scheme(uint scheme);

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  uint scheme_;
};

}  // namespace testkit
