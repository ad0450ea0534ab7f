// The X11 system tray: its manager owns the selection _NET_SYSTEM_TRAY_S<n>
// of screen n; a client asks it to take (dock) an icon window with a
// _NET_SYSTEM_TRAY_OPCODE message, and the manager embeds the window in its
// panel. A manager that starts later says so with a MANAGER message on the
// root window; one that quits destroys its window.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

namespace xembed {

// The opcode's request that docks a window.
inline constexpr uint32_t REQUEST_DOCK = 0;

// The selection the tray of screen `screen` owns.
std::string selection(int screen);
// The message that asks `manager` to dock `icon`.
xcb_client_message_event_t dock_request(xcb_window_t manager, xcb_atom_t opcode, xcb_window_t icon);
// Whether `event` announces a new owner of `selection` (MANAGER on the root
// window).
bool announces(const xcb_generic_event_t& event, xcb_atom_t manager, xcb_atom_t selection);
// Whether `event` says `window` was destroyed.
bool destroyed(const xcb_generic_event_t& event, xcb_window_t window);

// The tray of the app's X screen, followed as managers come and go: `changed`
// runs when one appears (dock then) and when it goes.
class Tray final : public QAbstractNativeEventFilter {
 public:
  // None when the app is not on X11.
  static std::unique_ptr<Tray> follow(std::function<void()> changed);
  ~Tray() override;
  // The manager's window; 0 while there is no tray.
  xcb_window_t manager() const { return manager_; }
  // Whether the manager asks for icons with an alpha channel (its
  // _NET_SYSTEM_TRAY_VISUAL is 32 bits deep).
  bool alpha() const;
  void dock(xcb_window_t icon) const;
  // Where `window` is on the screen.
  QRect bounds(xcb_window_t window) const;
  // What the panel shows behind `window` (its background, ParentRelative),
  // as 32-bit pixels of a 24-bit visual; empty when it cannot be read.
  QImage behind(xcb_window_t window, QSize size) const;
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  Tray(xcb_connection_t* connection, const xcb_screen_t* screen, int number, std::function<void()> changed);
  xcb_atom_t atom(const std::string& name) const;
  // Asks the server for the owner and follows its window.
  void find_manager();
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  std::function<void()> changed_;
  xcb_atom_t selection_, opcode_, manager_atom_, visual_;
  xcb_window_t manager_ = 0;
};

}  // namespace xembed
