// Start-up and shutdown of the app.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "live/apps_sampler.h"
#include "firewall/filter.h"
#include "framework/app.h"
#include "framework/host.h"
#include "framework/qt_loop.h"
#include "networks/monitor.h"
#include "live/net_tick.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/update.h"
#include "networks/router.h"
#include "firewall/rules.h"
#include "kit/theme.h"
#include "pages/window.h"
#include "usage/settings.h"
#include "usage/store.h"
#include "usage/store_log.h"
#include "live/watch.h"
#include "build_settings.h"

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

// Sets every application-wide value, then starts every loop, each after what
// it reads: the log is credited against the counters read just before it, and
// the filter link is up before the rules loop sends through it. Returns the
// boot, which the quit hook needs for the mark.
std::optional<store::Boot> launch(fw::App& app) {
  struct stat st{};
  bool first_run = ::stat(store::file("prefs.json").c_str(), &st) != 0;
  app.set_global(Prefs::load());
  if (first_run) Prefs::edit(app, [](Prefs&) {});

  auto counters = net::totals(app.global<Prefs>().adapter);
  std::optional<store::Boot> boot = net::this_boot();
  app.set_global(net::Usage{{}, counters.value_or(net::Bytes{0, 0}), counters.has_value()});
  store::Log log = store::Log::load();
  if (boot) net::credit_since_boot(log, counters, *boot);
  app.set_global(Known(log));
  app.set_global(std::move(log));

  app.set_global(store::read<Plan>(store::file("plan.json")).value_or(Plan{}));
  app.set_global(Networks::load());
  app.set_global(Current{});
  app.set_global(apps::Live{});
  app.set_global(networks::Details{});
  app.set_global(store::read<monitor::Monitor>(store::file("monitor.json")).value_or(monitor::Monitor{}));
  app.set_global(Firewall::load());
  filter::start(app);
  rules::run(app);

  monitor::run(app);
  monitor::schedule(app, [](fw::App& a) {
    const auto& key = a.global<Current>().key;
    if (!key) return false;
    const auto& known = a.global<Networks>().map;
    auto it = known.find(*key);
    return it != known.end() && it->second.metered;
  });
  app.set_global(router::Router{});
  router::run(app);

  net::tick_totals(app, boot);
  networks::watch_network(app);
  apps::sample_apps(app, apps::log_sink());
  return boot;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipes();
  int quit_fd = block_quit_signals();

  std::error_code ec;
  std::filesystem::create_directories(store::file(""), ec);
  if (take_lock() == Lock::Held) {
    std::fputs("Purlow is already running\n", stderr);
    return 0;
  }

  // A restart after an update: the copy it replaced is no longer needed.
  if (desktop::bundled()) update::tidy(build::INSTALL_DIR);

  QApplication qt(argc, argv);
  // The app lives on without windows (the tray, later, and the loops).
  QApplication::setQuitOnLastWindowClosed(false);
  fw::QtForeground fg;
  fw::Background bg(4);
  fw::App app(fg, bg);
  fw::set_assets(app, std::make_shared<theme::Assets>());
  if (auto fonts = theme::load_fonts(app); !fonts) std::fprintf(stderr, "Purlow: %s\n", fonts.error().message.c_str());
  fw::use_system_clipboard(app);
  fw::Subscription closed = fw::on_window_closed(app, window::window_closed);

  QSocketNotifier quit_notifier(quit_fd, QSocketNotifier::Read);
  QObject::connect(&quit_notifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info;
    while (::read(quit_fd, &info, sizeof info) > 0) {
    }
    // Not quit(): Qt 6 first asks every window to close, and ours turn that
    // down (they close themselves, later).
    QApplication::exit(0);
  });

  std::optional<store::Boot> boot = launch(app);
  // Without a tray icon to open it from, the main window opens at every launch.
  window::open(app);
  qt.exec();
  // The quit hook: the months, "monitor.json" and, when all was written, "mark.json".
  save(app, boot);
  return 0;
}
