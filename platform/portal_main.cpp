// purlow-portal: the desktop's light or dark for the app. The settings portal
// answers no process closed to debuggers, and the app is one (as is any
// setgid program), so the app runs this program, without its group, to ask:
// it reads the preference from the portal on the session bus its environment
// names and writes it, then each change, on standard output (scheme_lines.h).
// It ends when its standard input does: the app closed it, or ended.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <cerrno>

#include "platform/portal_scheme.h"
#include "platform/scheme_lines.h"

namespace {

void say(std::optional<bool> dark) {
  std::string line = desktop::scheme_line(dark);
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QCoreApplication::exit(1);  // the app is gone
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [] {
    char buf[64];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) QCoreApplication::quit();
  });
  desktop::PortalScheme scheme(QDBusConnection::sessionBus(), say);
  return qt.exec();
}
