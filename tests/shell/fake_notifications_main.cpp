// The tests' notification service as a program on the session bus, for the
// desktop tests: every Notify call becomes one line in the file FILE,
//   id|summary|body|key=label,key=label
// and `dbus-send … org.freedesktop.Notifications.Invoke uint32:ID string:KEY`
// answers one. A CloseNotification call becomes the line "close|ID".
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "fake_notifications.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  if (argc != 2) {
    std::fputs("usage: fake_notifications FILE\n", stderr);
    return 2;
  }
  testkit::FakeNotifications server;
  QString path = QString::fromLocal8Bit(argv[1]);
  auto line = [&](const QString& text) {
    QFile out(path);
    if (out.open(QIODevice::Append)) out.write((text + "\n").toUtf8());
  };
  server.on_call = [&](const testkit::FakeNotifications::Call& c) {
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < c.actions.size(); i += 2) pairs << c.actions[i] + "=" + c.actions[i + 1];
    line(QStringLiteral("%1|%2|%3|%4").arg(c.id).arg(c.summary, c.body, pairs.join(',')));
  };
  server.on_close = [&](uint id) { line(QStringLiteral("close|%1").arg(id)); };
  if (!server.serve(QDBusConnection::sessionBus(), {QStringLiteral("actions"), QStringLiteral("body")})) {
    std::fputs("fake_notifications: the service name is taken\n", stderr);
    return 1;
  }
  return qt.exec();
}
