// The program: the single-instance lock, the Qt application, the launch,
// and the quit hook once the event loop ends.
#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "build_settings.h"
#include "framework/app.h"
#include "framework/host.h"
#include "framework/qt_loop.h"
#include "kit/theme.h"
#include "pages/window/window.h"
#include "platform/desktop.h"
#include "platform/file_manager_dbus.h"
#include "platform/folders.h"
#include "platform/input_method_bus.h"
#include "platform/process.h"
#include "platform/session_bus.h"
#include "platform/update.h"
#include "shell/command_line.h"
#include "shell/instance.h"
#include "shell/launch.h"
#include "shell/session.h"
#include "usage/store.h"

namespace {

// While one lives, the leak check of sanitized builds passes over what this
// thread allocates.
struct LeakCheckPause {
#ifdef __SANITIZE_ADDRESS__
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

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

// A second launch: the running app shows its main window; this one ends.
int already_running(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  instance::ask_to_open(desktop::session_bus(), instance::launch_token());
  std::fputs("Purlow is already running\n", stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The app runs setgid to a group of its own, which the filter trusts: no
  // code from a folder the user names may run inside it.
  platform::drop_code_paths();
  platform::drop_group_in_children();
  platform::make_files_as_user();
  QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
  // Before anything is made or taken: --help starts nothing.
  if (auto command = shell::command_line(argc, argv); command != shell::Command::Run) return shell::answer(command);
  platform::refuse_debuggers();
  platform::ignore_broken_pipes();
  int quit_fd = block_quit_signals();

  (void)platform::make_folders(store::file(""));
  if (instance::take_lock() == instance::Lock::Held) return already_running(argc, argv);

  // A restart after an update: the copy it replaced is no longer needed.
  if (desktop::bundled()) update::tidy(build::INSTALL_DIR);

  shell::Clicks clicks;
  shell::Answers answers;
  // Not dressed in the theme plug-in the desktop names: Qt takes GTK's on
  // GNOME, Xfce and their kin whatever the environment says, and GTK ends a
  // setgid process as it starts. Qt's own theme then; the desktop's light or
  // dark the app asks the desktop for itself.
  QGuiApplication::setDesktopSettingsAware(false);
  // The input method's plug-in connects as the application is made.
  desktop::check_input_method_bus();
  // Qt's Wayland plug-in binds the compositor's globals as the application is
  // made and keeps them to the end. The leak check passes over them: reported,
  // they fail every quit on Wayland and hold it up for seconds of symbolizing.
  std::optional<LeakCheckPause> paused(std::in_place);
  QGuiApplication qt(argc, argv);
  paused.reset();
  // The app lives on without windows: the tray icon, the popover, the loops.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Before the pool: its jobs may show a file until the pool is joined.
  desktop::DbusFileManager file_manager;
  desktop::ScopedFileManager shown_in(file_manager);
  fw::QtForeground fg;
  fw::Background bg(4);
  fw::App app(fg, bg);
  fw::set_assets(app, std::make_shared<theme::Assets>());
  fw::use_system_clipboard(app);
  // Not quit(): Qt 6 first asks every window to close, and ours turn that
  // down (they close themselves, later).
  app.global<shell::Quit>().fn = [](fw::App&) { QGuiApplication::exit(0); };
  // A second launch asks for the main window.
  instance::Listener reopen(desktop::session_bus(), [&app](const QString& token) {
    instance::use_token(token);
    window::open(app);
  });

  QSocketNotifier quit_notifier(quit_fd, QSocketNotifier::Read);
  QObject::connect(&quit_notifier, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info;
    while (::read(quit_fd, &info, sizeof info) > 0) {
    }
    shell::quit(app);
  });

  shell::Session session(clicks, answers);
  shell::Running running = shell::launch(app, session.steps(), clicks, answers);
  // The start-up's transients (the history's file texts, decoded images) are
  // freed by now; their pages go back rather than wait in the heaps.
  ::malloc_trim(0);
  qt.exec();
  shell::quit_hook(app, running);
  return 0;
}
