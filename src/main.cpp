// Start-up and shutdown of the app.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "framework/app.h"
#include "framework/qt_loop.h"
#include "settings.h"
#include "store.h"

namespace {

enum class Lock { Taken, Held, Unavailable };

// The single-instance lock. The descriptor stays open (and locked) until the
// process ends; O_CLOEXEC keeps child programs from inheriting it.
Lock take_lock() {
  int fd = ::open(store::file("purlow.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Lock::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
  int e = errno;
  ::close(fd);
  return e == EWOULDBLOCK ? Lock::Held : Lock::Unavailable;
}

// SIGTERM and SIGINT end the event loop normally, so the quit hook runs.
// They are blocked in every thread and read from a signalfd on the main loop.
int block_quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  int quit_fd = block_quit_signals();

  std::error_code ec;
  std::filesystem::create_directories(store::file(""), ec);
  if (take_lock() == Lock::Held) {
    std::fputs("Purlow is already running\n", stderr);
    return 0;
  }

  QCoreApplication qt(argc, argv);
  fw::QtForeground fg;
  fw::Background bg(4);
  fw::App app(fg, bg);

  QSocketNotifier quit_notifier(quit_fd, QSocketNotifier::Read);
  QObject::connect(&quit_notifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info;
    while (::read(quit_fd, &info, sizeof info) > 0) {
    }
    QCoreApplication::quit();
  });

  struct stat st{};
  bool first_run = ::stat(store::file("prefs.json").c_str(), &st) != 0;
  app.set_global(Prefs::load());
  if (first_run) Prefs::edit(app, [](Prefs&) {});

  qt.exec();
  return 0;
}
