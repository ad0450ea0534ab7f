// The tests' tray watcher as a program on the session bus, for the desktop
// tests: every registered item becomes one line in the file FILE. With
// --no-host it has no host until one calls RegisterStatusNotifierHost.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "fake_watcher.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  bool no_host = argc == 3 && QByteArray(argv[2]) == "--no-host";
  if (argc != 2 && !no_host) {
    std::fputs("usage: fake_watcher FILE [--no-host]\n", stderr);
    return 2;
  }
  testkit::FakeWatcher watcher;
  if (no_host) watcher.without_host();
  QString path = QString::fromLocal8Bit(argv[1]);
  watcher.on_register = [&](const QString& item) {
    QFile out(path);
    if (out.open(QIODevice::Append)) out.write((item + '\n').toUtf8());
  };
  if (!watcher.serve(QDBusConnection::sessionBus())) {
    std::fputs("fake_watcher: the watcher's name is taken\n", stderr);
    return 1;
  }
  return qt.exec();
}
