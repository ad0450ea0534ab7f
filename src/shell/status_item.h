// The tray icon on a D-Bus host: a StatusNotifierItem of the app's own (the
// panels of KDE, of GNOME with its AppIndicator extension and others show
// these). Qt picks its D-Bus item or the XEmbed icon once per process, so a
// host that starts after the app would never get Qt's; this one registers
// with the host's watcher whenever the watcher's name appears on the bus,
// again after a restart of the watcher.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

namespace sni {

inline constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// One picture of the icon: width, height and ARGB32 pixels in network byte
// order, as the hosts read them.
struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using Pixmaps = QList<Pixmap>;
Pixmap pixmap_of(const QImage& image);

// The tooltip: an icon name, its pictures, a title and a text.
struct ToolTip {
  QString icon;
  Pixmaps pixmaps;
  QString title;
  QString text;
};

// What the host asks of the item. A point is where the host was clicked, in
// device pixels (the root window's coordinates); none when the host gives
// (0, 0), which hosts send when they know no place (Wayland).
struct Handlers {
  std::function<void(std::optional<QPoint>)> activate;
  std::function<void()> secondary;
  std::function<void(std::optional<QPoint>)> menu;
  // Whether a host shows the item: true while a watcher took it and says a
  // host is registered with it. It runs on each change, and at the
  // watcher's first answer even when that changes nothing.
  std::function<void(bool)> hosted;
};

// Whether a watcher owns its name on `bus` now. A watcher alone shows
// nothing: only a host registered with it does.
bool watched(const QDBusConnection& bus);

class Item final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ no_name)
  Q_PROPERTY(sni::Pixmaps IconPixmap READ icon)
  Q_PROPERTY(QString OverlayIconName READ no_name)
  Q_PROPERTY(QString AttentionIconName READ no_name)
  Q_PROPERTY(sni::ToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ is_menu)

 public:
  // Serves the item on `bus` and registers it with the watcher now and
  // whenever one appears; follows whether the watcher has a host.
  Item(QDBusConnection bus, Handlers handlers);
  ~Item() override;
  // The bus name the item is registered under.
  const QString& service() const { return service_; }
  bool hosted() const { return hosted_; }
  // A new picture and tooltip text; the host is told only of what changed.
  void show(const QImage& picture, const QString& tooltip);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const;
  QString title() const { return id(); }
  QString status() const { return QStringLiteral("Active"); }
  int window_id() const { return 0; }
  QString no_name() const { return {}; }
  Pixmaps icon() const { return {pixmap_}; }
  ToolTip tool_tip() const { return {{}, {}, tooltip_, {}}; }
  bool is_menu() const { return false; }

 public slots:
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);

 signals:
  void NewIcon();
  void NewToolTip();

 private slots:
  // A host came to the watcher or left it.
  void host_changed() { ask_host(); }

 private:
  void register_with_watcher();
  // Reads the watcher's IsStatusNotifierHostRegistered.
  void ask_host();
  void update();
  QDBusConnection bus_;
  Handlers handlers_;
  QString service_;
  QDBusServiceWatcher watcher_;
  bool serving_ = false;
  bool taken_ = false;     // the watcher took the item (or is taking it)
  bool host_ = false;      // the watcher says a host is registered
  bool answered_ = false;  // the watcher's first answer came
  bool hosted_ = false;
  Pixmap pixmap_;
  QString tooltip_;
};

}  // namespace sni

QDBusArgument& operator<<(QDBusArgument& out, const sni::Pixmap& p);
const QDBusArgument& operator>>(const QDBusArgument& in, sni::Pixmap& p);
QDBusArgument& operator<<(QDBusArgument& out, const sni::ToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& in, sni::ToolTip& t);
Q_DECLARE_METATYPE(sni::Pixmap)
Q_DECLARE_METATYPE(sni::ToolTip)
