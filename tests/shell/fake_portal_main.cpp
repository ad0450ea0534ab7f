// The tests' settings portal as a program on the session bus, for the
// desktop tests: it starts with the colour scheme SCHEME (0 none, 1 dark,
// 2 light), which its method set_scheme changes.
#include <QCoreApplication>
#include <cstdio>

#include "fake_portal.h"

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  bool ok = false;
  uint scheme = argc == 2 ? QByteArray(argv[1]).toUInt(&ok) : 0;
  if (!ok) {
    std::fputs("usage: fake_portal SCHEME\n", stderr);
    return 2;
  }
  testkit::FakePortal portal(scheme);
  if (!portal.serve(QDBusConnection::sessionBus())) {
    std::fputs("fake_portal: the portal's name is taken\n", stderr);
    return 1;
  }
  return qt.exec();
}
