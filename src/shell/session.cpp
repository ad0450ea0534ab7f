#include "shell/session.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "kit/theme.h"
#include "pages/window/window.h"
#include "platform/login.h"
#include "shell/icons.h"
#include "shell/menus.h"
#include "shell/popover.h"
#include "shell/updater.h"

namespace shell {

namespace {

// The main window's widget: visible, titled with the product name, an
// ordinary window (not the popover, not a dialog). The kind is compared
// whole: every kind's flags hold the Qt::Window bit.
QWidget* main_widget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::Window && w->windowTitle() == "Purlow") return w;
  return nullptr;
}

}  // namespace

void ask_on_main_window(fw::App& app, updater::Alert alert, updater::Answer answer) {
  window::open(app);
  QWidget* parent = main_widget();
  if (!parent) return answer(app, std::nullopt);
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(alert.title),
                              QString::fromStdString(alert.message), QMessageBox::NoButton, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  std::vector<QAbstractButton*> buttons;
  for (const auto& label : alert.buttons)
    buttons.push_back(box->addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
  QObject::connect(box, &QMessageBox::finished, [box, buttons, answer, weak = app.weak()](int) {
    std::optional<size_t> pressed;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box->clickedButton() == buttons[i]) pressed = i;
    weak.with([&](fw::App& a) { answer(a, pressed); });
  });
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

bool Session::start(fw::App& app) {
  notifier_ = std::make_unique<notify::DBusNotifier>(QDBusConnection::sessionBus(), answers_.sender());
  installed_.emplace(*notifier_);
  desktop::migrate_login();
  icons::install();
  entries_ = icons::watch_entries(app);
  icons::identify_windows();
  tray::Commands commands{[weak = app.weak()] { weak.with([](fw::App& a) { window::open(a); }); },
                          [weak = app.weak()] { weak.with([](fw::App& a) { quit(a); }); }};
  bar_ = tray::MenuBar::create(clicks_.sender(), std::move(commands), QDBusConnection::sessionBus());
  if (bar_->shown()) return true;
  std::fputs("Purlow: menu bar item: no system tray on this desktop yet; the icon appears when one starts\n", stderr);
  return false;
}

Desktop Session::steps() {
  Desktop d;
  d.fonts = [](fw::App& app) {
    if (auto ok = theme::load_fonts(app); !ok) std::fprintf(stderr, "Purlow: %s\n", ok.error().message.c_str());
  };
  d.start = [this](fw::App& app) { return start(app); };
  d.menus = [](fw::App& app) { menus::menus(app, ask_on_main_window, quit); };
  d.preload_icons = icons::preload;
  d.badge = [this](fw::App&, Mark mark) {
    if (bar_) bar_->badge(mark);
  };
  d.offer_update = [](fw::App& app) { updater::offer(app, false, updater::standard(ask_on_main_window, quit)); };
  d.window_closed = window::window_closed;
  d.toggle_popover = [this](fw::App& app) {
    // Where no place for the popover can be known, the click opens the main
    // window, which the compositor places.
    if (bar_ && !popover::toggle(app, [this] { return bar_->anchor(); })) window::open(app);
  };
  d.open_window = window::open;
  d.open_app = window::open_app;
  return d;
}

}  // namespace shell
