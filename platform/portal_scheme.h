// The desktop's light or dark preference as the freedesktop settings portal
// gives it ("color-scheme" of "org.freedesktop.appearance": 1 prefers dark,
// 2 prefers light, 0 states none). Read without blocking and followed as the
// user changes it; none where no portal answers or it states no preference.
// The portal answers only a caller it can look into (it opens the caller's
// /proc/PID/root), so this runs in the portal helper, never in the app.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace desktop {

class PortalScheme final : public QObject {
  Q_OBJECT

 public:
  // `changed` runs on the main thread with the preference whenever the one known changes.
  PortalScheme(QDBusConnection bus, std::function<void(std::optional<bool>)> changed);

 private slots:
  void setting_changed(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void take(const QVariant& value);
  std::optional<bool> dark_;
  std::function<void(std::optional<bool>)> changed_;
};

}  // namespace desktop
