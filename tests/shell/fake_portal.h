// The desktop's settings portal of the tests' own: it owns
// "org.freedesktop.portal.Desktop" on a bus and answers the appearance's
// "color-scheme" as the real one does (the value wrapped twice), telling
// listeners when the test changes it.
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
  // 0 no preference, 1 dark, 2 light.
  void set_scheme(uint scheme);

 public slots:
  QDBusVariant Read(const QString& group, const QString& key);

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  uint scheme_;
};

}  // namespace testkit
