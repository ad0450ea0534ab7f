/*
 * Asks the session bus's FileManager1 service, through ShowItems, to show one file, and waits for
 * its answer.
 */
#include "platform/file_manager_dbus.h"

#include "platform/session_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace desktop {

bool DbusFileManager::show_item(const std::string& path) {
  QDBusConnection bus = session_bus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  QString url = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  call << QStringList{url} << QString();
  // Starting a file manager through activation may take a moment.
  QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  // An error reply, including a timeout, gives false.
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace desktop
