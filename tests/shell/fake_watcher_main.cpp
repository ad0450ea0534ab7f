// The tests' tray watcher as a program on the session bus, for the desktop
// tests: every registered item becomes one line in the file FILE.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "fake_watcher.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  if (argc != 2) {
    std::fputs("usage: fake_watcher FILE\n", stderr);
    return 2;
  }
  testkit::FakeWatcher watcher;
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
