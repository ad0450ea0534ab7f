#include "host.h"

#include <QBackingStore>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "menu_bar.h"

namespace fw {

namespace {

class HostWindow;

struct OpenWindows {
  OpenWindows() = default;
  OpenWindows(const OpenWindows&) = delete;
  ~OpenWindows();
  std::vector<HostWindow*> list;
  using Hooks = std::vector<std::pair<uint64_t, std::function<void(App&)>>>;
  // Shared with the subscriptions, which a window's parts may end while the
  // application's globals are going.
  std::shared_ptr<Hooks> closed_hooks = std::make_shared<Hooks>();
  uint64_t next = 1;
};

// The X11 platform's window type flags (its native window interface).
constexpr int XCB_DROPDOWN_MENU = 0x100;
constexpr int XCB_POPUP_MENU = 0x200;

Modifiers mods_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::MetaModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ShiftModifier),
          m.testFlag(Qt::ControlModifier)};
}

std::string key_name(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Space: return "space";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    default: break;
  }
  if (e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F24) {
    std::string f = "f";
    f += std::to_string(e->key() - Qt::Key_F1 + 1);
    return f;
  }
  if (e->key() > 0x20 && e->key() < 0x7f) return std::string(1, static_cast<char>(std::tolower(e->key())));
  return {};
}

Qt::CursorShape qt_cursor(Cursor c) {
  switch (c) {
    case Cursor::Pointer: return Qt::PointingHandCursor;
    case Cursor::IBeam: return Qt::IBeamCursor;
    case Cursor::Grab: return Qt::OpenHandCursor;
    case Cursor::ResizeCol: return Qt::SplitHCursor;
    case Cursor::ResizeRow: return Qt::SplitVCursor;
    case Cursor::NotAllowed: return Qt::ForbiddenCursor;
    case Cursor::Default: break;
  }
  return Qt::ArrowCursor;
}


Point pos_of(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
QPointF qpoint(Point p) { return {p.x, p.y}; }
QSize qsize(Size s) { return {static_cast<int>(std::lround(s.width)), static_cast<int>(std::lround(s.height))}; }
QRect qrect(Bounds b) { return QRectF(b.left(), b.top(), b.size.width, b.size.height).toAlignedRect(); }
Bounds bounds_of(const QRect& r) {
  return {{static_cast<float>(r.x()), static_cast<float>(r.y())}, {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

MouseButton button_of(Qt::MouseButton b) {
  return b == Qt::RightButton ? MouseButton::Right : b == Qt::MiddleButton ? MouseButton::Middle : MouseButton::Left;
}

// A pop-up that belongs to no window, where only one that does can be a
// pop-up (Wayland): a frameless window of its own, which the compositor
// places and which closes as it loses the keyboard.
bool lone_popup(const WindowOptions& o) { return o.popup && !o.transient_for && compositor_places_windows(); }

Qt::WindowFlags flags_of(const WindowOptions& o) {
  if (lone_popup(o)) return Qt::Tool | Qt::FramelessWindowHint;
  // A pop-up holds the pointer and keyboard while open and is no window the
  // window manager lists (taskbar, pager) or frames.
  if (o.popup) return Qt::Popup | Qt::FramelessWindowHint;
  if (o.dialog_for) return Qt::Dialog;
  if (!o.minimizable) return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  return Qt::Window;
}

HostWindow* host_of(App& app, const fw::Window* w);

class HostWindow final : public QWindow, public Host {
 public:
  HostWindow(App& app, const WindowOptions& o, const fw::Window::MakeView& make)
      : app_(app), minimizable_(o.minimizable), popup_(o.popup), grabs_(o.popup && !lone_popup(o)),
        transparent_(o.transparent), pointer_outside_(o.pointer_outside), store_(this) {
    set_kind(o);
    window_ = std::make_unique<fw::Window>(app, o.size, make);
    window_->set_host(this);
    window_->set_appearance(system_appearance());
    if (o.menu_bar) bar_ = std::make_unique<MenuStrip>(app, *window_, o.size.width, strip_place());
    top_ = bar_ ? static_cast<int>(bar_->height()) : 0;
    place(o);
    open(o);
  }
  fw::Window& window() { return *window_; }

 private:
  // Its kind for the window manager, its surface and title.
  void set_kind(const WindowOptions& o) {
    setSurfaceType(QSurface::RasterSurface);
    setFlags(flags_of(o));
    // Read by the X11 platform as the window is made: the pop-up types that
    // window managers and compositors give menus (no shadow, no animation,
    // above the panel), in place of a normal window's.
    if (o.popup) setProperty("_q_xcb_wm_window_type", o.dropdown ? XCB_DROPDOWN_MENU : XCB_POPUP_MENU);
    if (o.transparent) {
      QSurfaceFormat f = format();
      f.setAlphaBufferSize(8);
      setFormat(f);
    }
    setTitle(QString::fromStdString(o.title));
    if (fw::Window* owner = o.dialog_for ? o.dialog_for : o.transient_for)
      if (HostWindow* host = host_of(app_, owner)) setTransientParent(host);
    if (o.dialog_for) setModality(Qt::WindowModal);
  }

  // Its size and place on screen.
  void place(const WindowOptions& o) {
    // The view keeps the size asked for; the menu bar comes on top of it.
    Size size{o.size.width, o.size.height + static_cast<float>(top_)};
    min_ = o.resizable ? Size{o.min_size.width, o.min_size.height + static_cast<float>(top_)} : size;
    Size min = min_;
    centred_ = !o.origin && o.centred;
    if (centred_) {
      Fit fit = centre(size, {});
      size = fit.placed.size;
      min = fit.min;
    }
    resize(static_cast<int>(size.width), static_cast<int>(size.height));
    window_->resize({size.width, size.height - static_cast<float>(top_)});
    if (!o.resizable) {
      setMinimumSize(this->size());
      setMaximumSize(this->size());
    } else if (o.min_size.width > 0) {
      setMinimumSize(qsize(min));
    }
    if (o.origin) setPosition(static_cast<int>(o.origin->x), static_cast<int>(o.origin->y));
  }

  void open(const WindowOptions& o) {
    if (o.show) show();
    if (lone_popup(o)) return follow_activation(true);
    if (popup_) {
      // A pop-up leaves the keyboard focus where it was (keys reach it from
      // the focused window) and counts as active while it is open.
      window_->set_active(true);
      if (o.show) grab();
      return;
    }
    follow_activation(false);
    if (o.focus) {
      raise();
      requestActivate();
    }
  }

  // The view's activation follows the window's; `closes` closes the window
  // once it was active and is no longer.
  void follow_activation(bool closes) {
    connect(this, &QWindow::activeChanged, this, [this, closes] {
      if (removed_) return;
      bool was = window_->is_active();
      window_->set_active(isActive());
      if (closes && was && !isActive()) close();
    });
    if (closes) requestActivate();
  }

  // Places the window on the primary screen's free area in a frame of
  // `frame`; returns where and the minimum it keeps there.
  Fit centre(Size size, FrameExtents frame) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {{{0, 0}, size}, min_};
    Fit fit = fit_window(bounds_of(screen->availableGeometry()), size, min_, frame);
    setPosition(static_cast<int>(fit.placed.left()), static_cast<int>(fit.placed.top()));
    return fit;
  }
  // The frame is known once the window manager has put it on: a centred
  // window whose frame leaves the free area is fitted again with it.
  void refit() {
    if (!centred_ || framed_) return;
    QMargins m = frameMargins();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (m.isNull() || !screen) return;
    framed_ = true;
    if (screen->availableGeometry().contains(frameGeometry())) return;
    auto f = [](int v) { return static_cast<float>(v); };
    Fit fit = centre({f(width()), f(height())}, {f(m.left()), f(m.top()), f(m.right()), f(m.bottom())});
    if (minimumWidth() < maximumWidth()) setMinimumSize(qsize(fit.min));
    resize(qsize(fit.placed.size));
  }

 public:
  void schedule_frame() override { schedule(QRect(QPoint(), size())); }
  void schedule_area(Bounds a) override { schedule(qrect(a).translated(0, top_)); }
  void set_cursor(Cursor c) override { setCursor(qt_cursor(c)); }
  void close() override {
    // Deferred: the window may be closing from inside one of its own handlers.
    app_.fg().post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) remove();
    });
  }
  void start_move() override { startSystemMove(); }
  void title_bar_double_click() override { zoom(); }
  void minimize() override {
    if (minimizable_) showMinimized();
  }
  void zoom() override { windowStates().testFlag(Qt::WindowMaximized) ? showNormal() : showMaximized(); }
  void set_frame(Size size, std::optional<Point> origin) override {
    QSize outer(static_cast<int>(size.width), static_cast<int>(size.height) + top_);
    // A window of fixed size keeps its new one.
    if (minimumSize() == maximumSize()) {
      setMinimumSize(QSize());
      setMaximumSize(outer);
      setMinimumSize(outer);
    }
    if (origin)
      setGeometry(QRect(QPoint(static_cast<int>(origin->x), static_cast<int>(origin->y)), outer));
    else
      resize(outer);
    // At once: the platform's resize event may come after the next frame.
    fit_view();
  }
  void activate() override {
    if (windowStates().testFlag(Qt::WindowMinimized)) showNormal();
    show();
    raise();
    requestActivate();
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::UpdateRequest: {
        QRegion dirty = dirty_;
        dirty_ = {};
        paint(dirty);
        return true;
      }
      case QEvent::Leave:
        leave();
        return true;
      case QEvent::InputMethod:
        input_method(static_cast<QInputMethodEvent*>(e));
        return true;
      case QEvent::InputMethodQuery:
        input_query(static_cast<QInputMethodQueryEvent*>(e));
        return true;
      case QEvent::ApplicationPaletteChange:
      case QEvent::PaletteChange:
        window_->set_appearance(system_appearance());
        if (bar_) bar_->window().refresh();
        break;
      case QEvent::Close:
        e->ignore();
        close();
        return true;
      default: break;
    }
    return QWindow::event(e);
  }
  void exposeEvent(QExposeEvent*) override {
    if (!isExposed()) return;
    refit();
    if (grabs_ && !grabbed_) grab();
    paint(QRect(QPoint(), size()));
  }
  void resizeEvent(QResizeEvent*) override { fit_view(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (popup_ && !inside(e->position()) && pointer_outside_) pointer_outside_(app_, pos_of(e->globalPosition()));
    fw::Window& w = target(e->position());
    w.mouse_move(at(w, e->position()), mods_of(e->modifiers()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (popup_ && !inside(e->position())) return close();
    fw::Window& w = target(e->position());
    w.mouse_down(at(w, e->position()), button_of(e->button()), mods_of(e->modifiers()));
  }
  // Qt sends a press before each double click; the window counts clicks itself.
  void mouseDoubleClickEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent* e) override {
    fw::Window& w = target(e->position());
    w.mouse_up(at(w, e->position()), button_of(e->button()), mods_of(e->modifiers()));
  }
  void wheelEvent(QWheelEvent* e) override {
    QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0 * 40.0;
    fw::Window& w = target(e->position());
    w.scroll(at(w, e->position()), {static_cast<float>(-d.x()), static_cast<float>(-d.y())});
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (HostWindow* open = popup_ ? nullptr : open_popup()) return open->key(e);
    key(e);
  }

 private:
  // While a pop-up is open, keys are its own, whichever window has the focus.
  HostWindow* open_popup() {
    auto& list = app_.global<OpenWindows>().list;
    auto it = std::find_if(list.rbegin(), list.rend(), [](HostWindow* h) { return h->popup_ && h->isVisible(); });
    return it == list.rend() ? nullptr : *it;
  }
  void key(QKeyEvent* e) {
    Keystroke k{mods_of(e->modifiers()), key_name(e)};
    if (!k.key.empty() && window_->key_down(k)) return;
    if (popup_ && k.key == "escape" && k.mods == Modifiers{}) return close();
    QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !k.mods.cmd && !k.mods.control) window_->text_input(text.toStdString());
  }

  // The backing store, the menu bar and the view take the window's size.
  void fit_view() {
    store_.resize(size());
    if (bar_) bar_->window().resize({static_cast<float>(width()), static_cast<float>(top_)});
    window_->resize({static_cast<float>(width()), static_cast<float>(height() - top_)});
    schedule_frame();
  }

  // Marks an area to paint; the paint comes once per frame, whatever was asked.
  void schedule(const QRect& area) {
    dirty_ += area;
    requestUpdate();
  }

  // Paints `region` into the backing store and shows it.
  void paint(const QRegion& region) {
    QRect r = region.boundingRect() & QRect(QPoint(), size());
    if (removed_ || !isExposed() || r.isEmpty()) return;
    store_.beginPaint(r);
    QPainter p(store_.paintDevice());
    if (transparent_) {
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(r, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (bar_ && r.top() < top_) bar_->window().draw(p, bounds_of(r));
    if (r.bottom() >= top_) {
      p.translate(0, top_);
      window_->draw(p, bounds_of(r.translated(0, -top_)));
    }
    p.end();
    store_.endPaint();
    store_.flush(r);
    input_changed();
  }

  // Tells the input method when the view's text field comes or goes.
  void input_changed() {
    InputHandler* h = window_->input_handler();
    if (h == last_input_) return;
    last_input_ = h;
    if (QGuiApplication::focusWindow() == this) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  }

  void grab() { grabbed_ = setKeyboardGrabEnabled(true) && setMouseGrabEnabled(true); }

  bool inside(const QPointF& p) const { return QRectF(QPointF(), QSizeF(size())).contains(p); }
  // The menu bar for a point above the view, else the view.
  fw::Window& target(const QPointF& p) {
    bool in_bar = bar_ && p.y() < top_;
    if (in_bar != in_bar_) {
      (in_bar_ ? bar_->window() : *window_).mouse_leave();
      in_bar_ = in_bar;
    }
    return in_bar ? bar_->window() : *window_;
  }
  void leave() {
    (in_bar_ ? bar_->window() : *window_).mouse_leave();
    in_bar_ = false;
  }
  // A window position in the coordinates of `w`: the view sits below the bar.
  Point at(const fw::Window& w, const QPointF& p) const { return pos_of(&w == window_.get() ? p - QPointF(0, top_) : p); }

  MenuStrip::Place strip_place() {
    return {[this](Point p) { return pos_of(mapToGlobal(qpoint(p))); },
            [this](Point p) { return pos_of(mapFromGlobal(qpoint(p))); },
            [this](Bounds a) { schedule(qrect(a)); }};
  }

  void input_method(QInputMethodEvent* e) {
    InputHandler* h = window_->input_handler();
    if (!h) return;
    if (!e->commitString().isEmpty() || e->preeditString().isEmpty()) {
      std::optional<Range16> range;
      if (e->replacementLength() > 0)
        if (auto sel = h->selected_range()) {
          auto start = static_cast<size_t>(std::max<qsizetype>(0, static_cast<qsizetype>(sel->first.start) + e->replacementStart()));
          range = Range16{start, start + static_cast<size_t>(e->replacementLength())};
        }
      if (!e->commitString().isEmpty() || h->marked_range()) h->replace_text_in_range(range, e->commitString().toStdString());
    }
    if (!e->preeditString().isEmpty()) {
      std::optional<Range16> cursor;
      for (const auto& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
          cursor = Range16{static_cast<size_t>(a.start), static_cast<size_t>(a.start)};
      h->replace_and_mark_text_in_range(std::nullopt, e->preeditString().toStdString(), cursor);
    }
    schedule_frame();
  }
  void input_query(QInputMethodQueryEvent* e) {
    for (Qt::InputMethodQuery q : {Qt::ImEnabled, Qt::ImCursorRectangle, Qt::ImCursorPosition, Qt::ImAnchorPosition})
      if (e->queries().testFlag(q)) e->setValue(q, input_value(q));
  }
  QVariant input_value(Qt::InputMethodQuery q) const {
    InputHandler* h = window_->input_handler();
    if (q == Qt::ImEnabled) return h != nullptr;
    auto sel = h ? h->selected_range() : std::nullopt;
    if (!sel) return {};
    if (q == Qt::ImCursorRectangle) {
      auto b = h->bounds_for_range(sel->first);
      return b ? QVariant(qrect(*b).translated(0, top_)) : QVariant();
    }
    bool caret_at_start = sel->second == (q == Qt::ImCursorPosition);
    return static_cast<int>(caret_at_start ? sel->first.start : sel->first.end);
  }

  void remove() {
    if (removed_) return;
    auto& open = app_.global<OpenWindows>();
    std::erase(open.list, this);
    removed_ = true;
    if (grabbed_) {
      setKeyboardGrabEnabled(false);
      setMouseGrabEnabled(false);
      // The grab is the application's, not this window's: a pop-up that opened
      // meanwhile (the menu bar switching menus) takes it back.
      if (HostWindow* other = open_popup()) other->grab();
    }
    hide();
    deleteLater();
    auto hooks = *open.closed_hooks;
    for (auto& [id, f] : hooks) f(app_);
  }

  App& app_;
  bool minimizable_;
  bool popup_;  // closes on Escape and on a press outside it
  bool grabs_;  // a pop-up that holds the pointer and keyboard while open
  bool transparent_;
  bool grabbed_ = false;
  bool removed_ = false;  // hidden and to be deleted: nothing more is painted
  std::function<void(App&, Point)> pointer_outside_;
  QBackingStore store_;
  QRegion dirty_;
  std::unique_ptr<fw::Window> window_;
  std::unique_ptr<MenuStrip> bar_;
  int top_ = 0;          // the menu bar's height
  Size min_;             // the least size asked for, menu bar included
  bool centred_ = false;  // placed on the free area of the screen
  bool framed_ = false;   // fitted again with its frame
  bool in_bar_ = false;  // the pointer was last over the menu bar
  InputHandler* last_input_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

HostWindow* host_of(App& app, const fw::Window* w) {
  for (HostWindow* h : app.global<OpenWindows>().list)
    if (&h->window() == w) return h;
  return nullptr;
}

OpenWindows::~OpenWindows() {
  for (HostWindow* w : list) delete w;
}

class SystemClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    QString t = QGuiApplication::clipboard()->text();
    if (t.isNull()) return std::nullopt;
    return t.toStdString();
  }
  void write_text(const std::string& text) override { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }
};

}  // namespace

Fit fit_window(Bounds area, Size size, Size min, FrameExtents frame) {
  Size room{std::max(0.f, area.size.width - frame.left - frame.right),
            std::max(0.f, area.size.height - frame.top - frame.bottom)};
  // A minimum larger than the room would put the title bar or the bottom off
  // the free area: the window may shrink below it there.
  Size least{std::min(min.width, room.width), std::min(min.height, room.height)};
  Size fit{std::max(least.width, std::min(size.width, room.width)),
           std::max(least.height, std::min(size.height, room.height))};
  return {{{area.left() + frame.left + (room.width - fit.width) / 2, area.top() + frame.top + (room.height - fit.height) / 2},
           fit},
          least};
}

fw::Window* open_window(App& app, const WindowOptions& options, const fw::Window::MakeView& make_view) {
  auto* w = new HostWindow(app, options, make_view);
  app.global<OpenWindows>().list.push_back(w);
  return &w->window();
}

std::vector<fw::Window*> windows(App& app) {
  std::vector<fw::Window*> out;
  for (HostWindow* w : app.global<OpenWindows>().list) out.push_back(&w->window());
  return out;
}

bool is_open(App& app, const Window* window) {
  const auto& list = app.global<OpenWindows>().list;
  return std::any_of(list.begin(), list.end(), [&](HostWindow* w) { return &w->window() == window; });
}

Subscription on_window_closed(App& app, std::function<void(App&)> f) {
  auto& open = app.global<OpenWindows>();
  uint64_t id = open.next++;
  open.closed_hooks->emplace_back(id, std::move(f));
  return Subscription([weak = std::weak_ptr<OpenWindows::Hooks>(open.closed_hooks), id] {
    if (auto hooks = weak.lock()) std::erase_if(*hooks, [&](const auto& h) { return h.first == id; });
  });
}

void use_system_clipboard(App& app) { app.set_clipboard(std::make_unique<SystemClipboard>()); }

bool compositor_places_windows() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

Appearance system_appearance() {
  QColor bg = QGuiApplication::palette().color(QPalette::Window);
  return bg.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

}  // namespace fw
