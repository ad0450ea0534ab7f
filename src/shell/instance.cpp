#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <cerrno>

#include "build_settings.h"
#include "usage/store.h"

namespace instance {

namespace {
const QString PATH = QStringLiteral("/com/purlow/app");
const QString IFACE = QStringLiteral("com.purlow.app.Instance");
QString service() { return QString::fromUtf8(build::APP_ID); }
}  // namespace

Lock take_lock() {
  // The descriptor stays open (and locked) until the process ends; O_CLOEXEC
  // keeps child programs from inheriting it.
  int fd = ::open(store::file("purlow.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Lock::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
  int e = errno;
  ::close(fd);
  return e == EWOULDBLOCK ? Lock::Held : Lock::Unavailable;
}

QString launch_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (QString token = qEnvironmentVariable(name); !token.isEmpty()) return token;
  return {};
}

bool ask_to_open(QDBusConnection bus, const QString& token) {
  if (!bus.isConnected()) return false;
  auto call = QDBusMessage::createMethodCall(service(), PATH, IFACE, QStringLiteral("Open"));
  call << token;
  return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

void use_token(const QString& token) {
  // Qt's Wayland client activates the next window with this variable's
  // token, and clears it.
  if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

Listener::Listener(QDBusConnection bus, std::function<void(const QString&)> open) : bus_(std::move(bus)), open_(std::move(open)) {
  if (!bus_.isConnected()) return;
  serving_ = bus_.registerObject(PATH, this, QDBusConnection::ExportAllSlots) && bus_.registerService(service());
}

Listener::~Listener() {
  if (!serving_) return;
  bus_.unregisterService(service());
  bus_.unregisterObject(PATH);
}

void Listener::Open(const QString& token) {
  // Only this user's programs may ask; the session bus admits no other, and
  // a bus that did would still be refused here.
  auto uid = connection().interface()->serviceUid(message().service());
  if (!uid.isValid() || uid.value() != ::getuid()) {
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not this user's program"));
    return;
  }
  open_(token);
}

}  // namespace instance
