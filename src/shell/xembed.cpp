/*
 * Implements the X11 system-tray protocol on Qt's own xcb connection. Tray::follow builds a Tray
 * for the app's screen and installs it as a native event filter. The constructor interns the
 * atoms, adds structure notification to the root window's mask and finds the current manager. From
 * then on nativeEventFilter re-finds the manager on a MANAGER announcement and clears manager_
 * when the manager's window is destroyed, calling changed_ after either so the owner can dock
 * again. dock, alpha, bounds and behind are synchronous requests made against manager_ and the
 * screen at the time of the call.
 */
#include "shell/xembed.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace xembed {

namespace {

// A reply that frees itself.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
// xcb allocates replies with malloc, so the Reply frees them with std::free; a null pointer from a
// failed request gives an empty Reply.
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

}  // namespace

// For example, screen 0 gives "_NET_SYSTEM_TRAY_S0".
std::string selection(int screen) { return "_NET_SYSTEM_TRAY_S" + std::to_string(screen); }

xcb_client_message_event_t dock_request(xcb_window_t manager, xcb_atom_t opcode, xcb_window_t icon) {
  xcb_client_message_event_t m;
  // Zeroed first, so the unused data words 3 and 4 are sent as 0.
  std::memset(&m, 0, sizeof m);
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = manager;
  m.type = opcode;
  m.data.data32[0] = XCB_CURRENT_TIME;
  m.data.data32[1] = REQUEST_DOCK;
  m.data.data32[2] = icon;
  return m;
}

bool announces(const xcb_generic_event_t& event, xcb_atom_t manager, xcb_atom_t selection) {
  // The high bit of response_type marks events delivered by SendEvent; masking it off with 0x7F
  // lets a sent MANAGER message match as well.
  if ((event.response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(event);
  return m.type == manager && m.format == 32 && m.data.data32[1] == selection;
}

bool destroyed(const xcb_generic_event_t& event, xcb_window_t window) {
  if ((event.response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  // The window != 0 test means that while there is no manager (manager_ is 0), no destroy event
  // ever matches.
  return window != 0 && reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window;
}

std::unique_ptr<Tray> Tray::follow(std::function<void()> changed) {
  // Only Qt's xcb platform: the offscreen one answers as X11 too, with no
  // connection.
  if (!qGuiApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return nullptr;
  int display = 0, number = 0;
  // A null display name makes xcb read DISPLAY. Only the screen number is kept and the host string
  // is freed; if parsing fails, number stays 0.
  if (char* host = nullptr; xcb_parse_display(nullptr, &host, &display, &number)) std::free(host);
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Stops on the last root, so a screen number beyond the screen count falls back to the last
  // screen.
  for (int i = 0; i < number && roots.rem > 1; ++i) xcb_screen_next(&roots);
  // The constructor is private, hence new rather than make_unique.
  std::unique_ptr<Tray> tray(new Tray(c, roots.data, number, std::move(changed)));
  // Installed only after construction; the destructor removes it again, so the filter never
  // outlives the Tray.
  QCoreApplication::instance()->installNativeEventFilter(tray.get());
  return tray;
}

Tray::Tray(xcb_connection_t* connection, const xcb_screen_t* screen, int number, std::function<void()> changed)
    : connection_(connection),
      screen_(screen),
      changed_(std::move(changed)),
      selection_(atom(selection(number))),
      opcode_(atom("_NET_SYSTEM_TRAY_OPCODE")),
      manager_atom_(atom("MANAGER")),
      visual_(atom("_NET_SYSTEM_TRAY_VISUAL")) {
  // A new manager's MANAGER message goes to the root window's structure
  // listeners. Qt listens to the root window too: its mask is kept.
  auto attributes = reply(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, screen_->root), nullptr));
  uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, &mask);
  find_manager();
}

Tray::~Tray() { QCoreApplication::instance()->removeNativeEventFilter(this); }

xcb_atom_t Tray::atom(const std::string& name) const {
  auto r = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void Tray::find_manager() {
  // The server grabbed, so the owner cannot quit between the question and
  // the listening to its window.
  xcb_grab_server(connection_);
  auto owner = reply(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
  // With no owner, or a failed request, manager_ is 0, and dock and alpha then do nothing or
  // answer false.
  manager_ = owner ? owner->owner : 0;
  if (manager_) {
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // This selection is what delivers the manager window's DestroyNotify, which nativeEventFilter
    // matches through destroyed().
    xcb_change_window_attributes(connection_, manager_, XCB_CW_EVENT_MASK, &mask);
  }
  xcb_ungrab_server(connection_);
  // xcb buffers requests, so without the flush the server would stay grabbed until some later
  // flush.
  xcb_flush(connection_);
}

bool Tray::alpha() const {
  if (!manager_) return false;
  auto r = reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, manager_, visual_, XCB_ATOM_VISUALID, 0, 1), nullptr));
  // The property must hold at least one 32-bit value; a missing or malformed property counts as no
  // alpha.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return false;
  auto id = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(r.get()));
  // Looks up the visual id across the screen's allowed depths; a visual that is not found also
  // gives false.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem; xcb_depth_next(&depths))
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == id) return depths.data->depth == 32;
  return false;
}

void Tray::dock(xcb_window_t icon) const {
  if (!manager_) return;
  auto m = dock_request(manager_, opcode_, icon);
  // With an empty event mask, X delivers the event to the client that created the manager window,
  // which is the tray itself.
  xcb_send_event(connection_, 0, manager_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(connection_);
}

QRect Tray::bounds(xcb_window_t window) const {
  auto at = reply(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
  auto size = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  // Both replies are needed; if either request fails, the result is an empty QRect.
  if (!at || !size) return {};
  return {at->dst_x, at->dst_y, size->width, size->height};
}

QImage Tray::behind(xcb_window_t window, QSize size) const {
  uint32_t background = XCB_BACK_PIXMAP_PARENT_RELATIVE;
  xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXMAP, &background);
  // With a ParentRelative background, clearing the whole area (a width and height of 0 reach to
  // the window's edges) makes the server paint the parent's background before the read.
  xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
  xcb_generic_error_t* error = nullptr;
  auto r = reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(size.width()),
                    static_cast<uint16_t>(size.height()), ~0u),
      &error));
  // The error is freed and otherwise ignored; a failed read shows up as a null `r`.
  std::free(error);
  size_t bytes = static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4;
  // Only a 24-bit image with at least 4 bytes per pixel is taken: a 22x22 window needs 1936 bytes,
  // and anything shorter gives an empty image.
  if (!r || r->depth != 24 || static_cast<size_t>(xcb_get_image_data_length(r.get())) < bytes) return {};
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    std::memcpy(image.scanLine(y), xcb_get_image_data(r.get()) + static_cast<size_t>(y * size.width()) * 4,
                static_cast<size_t>(size.width()) * 4);
  return image;
}

bool Tray::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto& event = *static_cast<const xcb_generic_event_t*>(message);
  if (announces(event, manager_atom_, selection_)) {
    find_manager();
    changed_();
  } else if (destroyed(event, manager_)) {
    manager_ = 0;
    changed_();
  }
  // Always false, so Qt still handles every event itself.
  return false;
}

}  // namespace xembed
