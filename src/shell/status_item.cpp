/*
 * Serves a StatusNotifierItem over D-Bus and tracks whether a host displays it. The constructor
 * exports the object and its bus name, then registers with the watcher. The watcher's owner
 * changes and its host signals drive register_with_watcher and ask_host, whose asynchronous
 * replies set taken_ and host_, and update reports their conjunction to the hosted handler. show
 * re-emits NewIcon and NewToolTip only on change, and the streaming operators at the end marshal
 * Pixmap and ToolTip as D-Bus structures.
 */
#include "shell/status_item.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QtEndian>

#include "build_settings.h"

namespace sni {

namespace {

const QString PATH = QStringLiteral("/StatusNotifierItem");
const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");

std::optional<QPoint> point_of(int x, int y) {
  // Both zero means no place; any other pair, even (0, 5), is a point.
  if (x == 0 && y == 0) return std::nullopt;
  return QPoint(x, y);
}

}  // namespace

// Converts to unpremultiplied ARGB32 and writes each 32-bit pixel big-endian, so the bytes run A,
// R, G, B whatever the machine's byte order; a 2×3 image gives 24 bytes.
Pixmap pixmap_of(const QImage& image) {
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  Pixmap p{argb.width(), argb.height(), {}};
  // Widened before multiplying, so width × height × 4 is computed in qsizetype rather than int.
  p.argb.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
  auto* out = reinterpret_cast<quint32*>(p.argb.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(row[x]);
  }
  return p;
}

bool watched(const QDBusConnection& bus) {
  // A disconnected bus counts as unwatched without asking its interface.
  return bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromUtf8(WATCHER));
}

Item::Item(QDBusConnection bus, Handlers handlers)
    : bus_(std::move(bus)),
      handlers_(std::move(handlers)),
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid())),
      watcher_(QString::fromUtf8(WATCHER), bus_, QDBusServiceWatcher::WatchForOwnerChange) {
  // The custom types are registered with Qt's D-Bus type system before the properties that carry
  // them are exported.
  qDBusRegisterMetaType<Pixmap>();
  qDBusRegisterMetaType<Pixmaps>();
  qDBusRegisterMetaType<ToolTip>();
  // With no connection nothing is served: serving_ stays false and the destructor does nothing.
  if (!bus_.isConnected()) return;
  // serving_ is true only when both the object path and the bus name registered.
  serving_ = bus_.registerObject(PATH, this,
                                 QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                     QDBusConnection::ExportAllSignals) &&
             bus_.registerService(service_);
  if (!serving_) return;
  // A new owner is a watcher that knows nothing of the item yet, whether the
  // name was free before or passed straight from the old one.
  connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            // Any owner change voids the old registration and host answer; an empty new owner
            // means the watcher left, so update reports the item unhosted.
            taken_ = host_ = false;
            if (owner.isEmpty()) return update();
            register_with_watcher();
          });
  // Either host signal re-reads the host property rather than inferring the state from which
  // signal came.
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
    bus_.connect(QString::fromUtf8(WATCHER), WATCHER_PATH, QString::fromUtf8(WATCHER), QString::fromUtf8(signal), this,
                 SLOT(host_changed()));
  // A watcher already present is registered with at once; later ones arrive through the
  // owner-change signal.
  if (watched(bus_)) register_with_watcher();
}

Item::~Item() {
  if (!serving_) return;
  bus_.unregisterService(service_);
  bus_.unregisterObject(PATH);
}

QString Item::id() const { return QString::fromUtf8(build::PRODUCT); }

void Item::show(const QImage& picture, const QString& tooltip) {
  Pixmap p = pixmap_of(picture);
  // Comparing bytes and width is enough: for a nonzero width, the same byte count fixes the
  // height.
  if (p.argb != pixmap_.argb || p.width != pixmap_.width) {
    pixmap_ = std::move(p);
    emit NewIcon();
  }
  if (tooltip != tooltip_) {
    tooltip_ = tooltip;
    emit NewToolTip();
  }
}

void Item::Activate(int x, int y) { handlers_.activate(point_of(x, y)); }

// The coordinates are dropped for the secondary activation.
void Item::SecondaryActivate(int, int) { handlers_.secondary(); }

void Item::ContextMenu(int x, int y) { handlers_.menu(point_of(x, y)); }

void Item::register_with_watcher() {
  auto call = QDBusMessage::createMethodCall(QString::fromUtf8(WATCHER), WATCHER_PATH, QString::fromUtf8(WATCHER),
                                             QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  // taken_ is set before the reply, so a host signal arriving meanwhile already counts the item as
  // taken; the reply then confirms or clears it.
  taken_ = true;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    // deleteLater because the watcher is still emitting; only a successful registration goes on to
    // ask about a host.
    w->deleteLater();
    taken_ = !w->isError();
    if (taken_) return ask_host();
    // A refused registration reports unhosted, and this also counts as the first answer.
    update();
  });
}

void Item::ask_host() {
  auto call = QDBusMessage::createMethodCall(QString::fromUtf8(WATCHER), WATCHER_PATH,
                                             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QString::fromUtf8(WATCHER) << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    // A watcher that cannot say has no host to speak of.
    host_ = !reply.isError() && reply.value().variant().toBool();
    update();
  });
}

void Item::update() {
  // Reports only changes, except the first call, which always reports, even false: taken_ true and
  // host_ false at the first answer give hosted(false) once, then nothing until either flips.
  bool hosted = taken_ && host_;
  if (hosted == hosted_ && answered_) return;
  answered_ = true;
  hosted_ = hosted;
  handlers_.hosted(hosted);
}

}  // namespace sni

// Width, height, then bytes: the (iiay) structure the hosts read.
QDBusArgument& operator<<(QDBusArgument& out, const sni::Pixmap& p) {
  out.beginStructure();
  out << p.width << p.height << p.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, sni::Pixmap& p) {
  in.beginStructure();
  in >> p.width >> p.height >> p.argb;
  in.endStructure();
  return in;
}

// Marshalled as icon name, pixmap array, title and text; the reading operator below keeps the same
// order.
QDBusArgument& operator<<(QDBusArgument& out, const sni::ToolTip& t) {
  out.beginStructure();
  out << t.icon << t.pixmaps << t.title << t.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, sni::ToolTip& t) {
  in.beginStructure();
  in >> t.icon >> t.pixmaps >> t.title >> t.text;
  in.endStructure();
  return in;
}
