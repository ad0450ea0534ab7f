#include "host.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOption>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "actions.h"
#include "image.h"

namespace fw {

namespace {

class HostWidget;

struct OpenWindows {
  OpenWindows() = default;
  OpenWindows(const OpenWindows&) = delete;
  ~OpenWindows();
  std::vector<HostWidget*> list;
  std::vector<std::pair<uint64_t, std::function<void(App&)>>> closed_hooks;
  uint64_t next = 1;
};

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

// The key beside a menu item, as this desktop writes it ("Ctrl+Shift+Z").
QString shortcut_text(const Keystroke& k) {
  QString s;
  if (k.mods.cmd) s += "Ctrl+";
  if (k.mods.alt) s += "Alt+";
  if (k.mods.shift) s += "Shift+";
  if (k.mods.control) s += "Meta+";
  QString key = QString::fromStdString(k.key);
  return s + key.left(1).toUpper() + key.mid(1);
}

// A menu text shown as written: "&" marks no mnemonic.
QString menu_text(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

MouseButton button_of(Qt::MouseButton b) {
  return b == Qt::RightButton ? MouseButton::Right : b == Qt::MiddleButton ? MouseButton::Middle : MouseButton::Left;
}

// The application's style with the icon of the menu bar's overflow button
// read from the style's own images as PNGs: Qt reads them by asking every
// image plugin first, and the plugins then stay loaded for good.
class MenuBarStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which != SP_ToolBarHorizontalExtensionButton) return QProxyStyle::standardIcon(which, option, widget);
    bool rtl = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    QIcon icon;
    for (int px : {8, 16, 32}) {
      QFile file(QString(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-%1%2.png").arg(rtl ? "rtl-" : "").arg(px));
      if (!file.open(QIODevice::ReadOnly)) continue;
      QByteArray bytes = file.readAll();
      icon.addPixmap(QPixmap::fromImage(decode_image({bytes.constData(), static_cast<size_t>(bytes.size())})));
    }
    return icon;
  }
};

void use_menu_bar_style() {
  static const bool done = [] {
    QApplication::setStyle(new MenuBarStyle(QApplication::style()->name()));
    return true;
  }();
  (void)done;
}

class HostWidget final : public QWidget, public Host {
 public:
  HostWidget(App& app, const WindowOptions& o, const Window::MakeView& make)
      : app_(app), minimizable_(o.minimizable), popup_(o.popup) {
    Qt::WindowFlags flags = Qt::Window;
    // A pop-up holds the pointer and keyboard while open and is no window the
    // window manager lists (taskbar, pager) or frames.
    if (o.popup) flags = Qt::Popup | Qt::FramelessWindowHint;
    else if (!o.minimizable) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    if (o.transparent) setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent, !o.transparent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(o.title));
    if (o.menu_bar) {
      use_menu_bar_style();
      bar_ = new QMenuBar(this);
      fill_menus();
      menus_changed_ = app.observe_global<MenuBar>([this](App&) { fill_menus(); });
      top_ = bar_->sizeHint().height();
    }
    // The view keeps the size asked for; the menu bar comes on top of it.
    Size size{o.size.width, o.size.height + static_cast<float>(top_)};
    if (!o.origin && o.centred) size = centre(size, o);
    resize(static_cast<int>(size.width), static_cast<int>(size.height));
    if (!o.resizable) setFixedSize(this->size());
    else if (o.min_size.width > 0) setMinimumSize(static_cast<int>(o.min_size.width), static_cast<int>(o.min_size.height) + top_);
    if (o.origin) move(static_cast<int>(o.origin->x), static_cast<int>(o.origin->y));
    window_ = std::make_unique<Window>(app, Size{size.width, size.height - static_cast<float>(top_)}, make);
    window_->set_host(this);
    window_->set_appearance(system_appearance());
    if (o.show) show();
    if (o.focus) {
      raise();
      activateWindow();
    }
  }
  Window& window() { return *window_; }

  // Places the window on the primary screen's free area; returns the size it
  // gets there.
  Size centre(Size size, const WindowOptions& o) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return size;
    QRect a = screen->availableGeometry();
    Size min = o.resizable ? Size{o.min_size.width, o.min_size.height + static_cast<float>(top_)} : size;
    Bounds b = fit_window({{static_cast<float>(a.x()), static_cast<float>(a.y())},
                           {static_cast<float>(a.width()), static_cast<float>(a.height())}},
                          size, min);
    move(static_cast<int>(b.left()), static_cast<int>(b.top()));
    return b.size;
  }

  void schedule_frame() override { update(); }
  void schedule_area(Bounds a) override { update(QRectF(a.left(), a.top() + top_, a.size.width, a.size.height).toAlignedRect()); }
  void set_cursor(Cursor c) override { setCursor(qt_cursor(c)); }
  void close() override {
    // Deferred: the window may be closing from inside one of its own handlers.
    app_.fg().post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) remove();
    });
  }
  void start_move() override {
    if (windowHandle()) windowHandle()->startSystemMove();
  }
  void title_bar_double_click() override { zoom(); }
  void minimize() override {
    if (minimizable_) showMinimized();
  }
  void zoom() override { isMaximized() ? showNormal() : showMaximized(); }
  void activate() override {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.translate(0, top_);
    QRect r = e->rect().translated(0, -top_);
    window_->draw(p, Bounds{{static_cast<float>(r.x()), static_cast<float>(r.y())},
                            {static_cast<float>(r.width()), static_cast<float>(r.height())}});
  }
  void resizeEvent(QResizeEvent*) override {
    if (bar_) bar_->setGeometry(0, 0, width(), top_);
    window_->resize({static_cast<float>(width()), static_cast<float>(height() - top_)});
  }
  void mouseMoveEvent(QMouseEvent* e) override { window_->mouse_move(at(e->position()), mods_of(e->modifiers())); }
  void mousePressEvent(QMouseEvent* e) override {
    if (popup_ && !rect().contains(e->position().toPoint())) return close();
    window_->mouse_down(at(e->position()), button_of(e->button()), mods_of(e->modifiers()));
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    window_->mouse_up(at(e->position()), button_of(e->button()), mods_of(e->modifiers()));
  }
  void leaveEvent(QEvent*) override { window_->mouse_leave(); }
  void wheelEvent(QWheelEvent* e) override {
    QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0 * 40.0;
    window_->scroll(at(e->position()), {static_cast<float>(-d.x()), static_cast<float>(-d.y())});
  }
  void keyPressEvent(QKeyEvent* e) override {
    Keystroke k{mods_of(e->modifiers()), key_name(e)};
    if (!k.key.empty() && window_->key_down(k)) return;
    if (popup_ && k.key == "escape" && k.mods == Modifiers{}) return close();
    QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !k.mods.cmd && !k.mods.control) window_->text_input(text.toStdString());
  }
  bool focusNextPrevChild(bool) override { return false; }  // tab reaches the views
  void inputMethodEvent(QInputMethodEvent* e) override {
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
    update();
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
    InputHandler* h = window_->input_handler();
    if (q == Qt::ImEnabled) return h != nullptr;
    if (!h) return QWidget::inputMethodQuery(q);
    if (q == Qt::ImCursorRectangle)
      if (auto sel = h->selected_range())
        if (auto b = h->bounds_for_range(sel->first))
          return QRectF(b->origin.x, b->origin.y + top_, b->size.width, b->size.height).toRect();
    if (q == Qt::ImCursorPosition || q == Qt::ImAnchorPosition)
      if (auto sel = h->selected_range()) {
        bool caret_at_start = sel->second == (q == Qt::ImCursorPosition);
        return static_cast<int>(caret_at_start ? sel->first.start : sel->first.end);
      }
    return QWidget::inputMethodQuery(q);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange) window_->set_active(isActiveWindow());
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange)
      window_->set_appearance(system_appearance());
    QWidget::changeEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    close();
  }

 private:
  // A widget position in the view's coordinates, below the menu bar.
  Point at(const QPointF& p) const { return pos_of(p - QPointF(0, top_)); }

  // The menus as the application has them; each item runs its action in this window.
  void fill_menus() {
    qDeleteAll(bar_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
    bar_->clear();
    for (const Menu& m : app_.global<MenuBar>().menus) {
      QMenu* menu = bar_->addMenu(menu_text(m.title));
      for (const MenuItem& item : m.items) {
        if (item.text.empty()) {
          menu->addSeparator();
          continue;
        }
        QString text = menu_text(item.text);
        // Shown only: the bindings themselves handle the keys.
        if (auto key = key_equivalent(app_, item.action)) text += '\t' + shortcut_text(*key);
        QObject::connect(menu->addAction(text), &QAction::triggered, this,
                         [this, action = item.action] { window_->dispatch_action(action); });
      }
    }
  }

  void remove() {
    auto& open = app_.global<OpenWindows>();
    std::erase(open.list, this);
    hide();
    deleteLater();
    auto hooks = open.closed_hooks;
    for (auto& [id, f] : hooks) f(app_);
  }

  App& app_;
  bool minimizable_;
  bool popup_;  // closes on Escape and on a press outside it
  QMenuBar* bar_ = nullptr;
  int top_ = 0;  // the menu bar's height
  Subscription menus_changed_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

OpenWindows::~OpenWindows() {
  for (HostWidget* w : list) delete w;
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

Bounds fit_window(Bounds area, Size size, Size min) {
  Size fit{std::max(min.width, std::min(size.width, area.size.width)),
           std::max(min.height, std::min(size.height, area.size.height))};
  // Larger than the area even at its minimum: the title bar stays reachable.
  return {{area.left() + std::max(0.f, (area.size.width - fit.width) / 2),
           area.top() + std::max(0.f, (area.size.height - fit.height) / 2)},
          fit};
}

Window* open_window(App& app, const WindowOptions& options, const Window::MakeView& make_view) {
  auto* w = new HostWidget(app, options, make_view);
  app.global<OpenWindows>().list.push_back(w);
  return &w->window();
}

std::vector<Window*> windows(App& app) {
  std::vector<Window*> out;
  for (HostWidget* w : app.global<OpenWindows>().list) out.push_back(&w->window());
  return out;
}

Subscription on_window_closed(App& app, std::function<void(App&)> f) {
  auto& open = app.global<OpenWindows>();
  uint64_t id = open.next++;
  open.closed_hooks.emplace_back(id, std::move(f));
  return Subscription([weak = app.weak(), id] {
    if (App* a = weak.get()) std::erase_if(a->global<OpenWindows>().closed_hooks, [&](const auto& h) { return h.first == id; });
  });
}

void use_system_clipboard(App& app) { app.set_clipboard(std::make_unique<SystemClipboard>()); }

Appearance system_appearance() {
  QColor bg = QGuiApplication::palette().color(QPalette::Window);
  return bg.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

}  // namespace fw
