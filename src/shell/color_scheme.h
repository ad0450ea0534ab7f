// The desktop's light or dark preference as the freedesktop settings portal
// gives it ("color-scheme" of "org.freedesktop.appearance": 1 prefers dark,
// 2 prefers light, 0 states none). Read without blocking and followed as the
// user changes it; none where no portal answers or it states no preference.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace shell {

class ColorScheme final : public QObject {
  Q_OBJECT

 public:
  // `changed` runs on the main thread whenever the preference known changes.
  ColorScheme(QDBusConnection bus, std::function<void()> changed);
  std::optional<bool> prefers_dark() const { return dark_; }

 private slots:
  void setting_changed(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void take(const QVariant& value);
  std::optional<bool> dark_;
  std::function<void()> changed_;
};

}  // namespace shell
