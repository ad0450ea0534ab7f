#include "fake_watcher.h"

#include <QDBusMessage>

namespace testkit {

namespace {
const QString NAME = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString PATH = QStringLiteral("/StatusNotifierWatcher");
}  // namespace

bool FakeWatcher::serve(QDBusConnection bus) {
  bus_ = bus;
  return bus_.registerObject(PATH, this, QDBusConnection::ExportAllContents) && bus_.registerService(NAME);
}

void FakeWatcher::stop() {
  bus_.unregisterService(NAME);
  bus_.unregisterObject(PATH);
}

void FakeWatcher::RegisterStatusNotifierItem(const QString& service) {
  // An item may give only its object path; its bus name is then the sender.
  QString item = service.startsWith('/') ? message().service() + service : service;
  items_ << item;
  emit StatusNotifierItemRegistered(item);
  if (on_register) on_register(item);
}

void FakeWatcher::RegisterStatusNotifierHost(const QString&) {
  host_ = true;
  emit StatusNotifierHostRegistered();
}

}  // namespace testkit
