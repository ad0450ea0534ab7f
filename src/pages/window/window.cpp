/*
 * Implements the main window's view: room lookup, the page state a new window starts with, redraws
 * driven by the application-wide values, and moves between rooms. The constructor adds one
 * subscription per global that a render reads, plus edit callbacks on the two search fields.
 * window_gone, which the destructor also runs, drops all of them, so nothing calls back into a
 * view whose window is gone. Every room change passes through go, which stores the room's key in
 * Prefs and resets the per-room state. open, open_at and open_app reuse the open main window when
 * there is one; window_closed hides the Dock icon once none is left.
 */
#include "pages/window/window.h"

#include <algorithm>

#include "firewall/filter.h"
#include "firewall/rules.h"
#include "framework/host.h"
#include "networks/monitor.h"
#include "networks/networks.h"
#include "networks/plan.h"
#include "networks/router.h"
#include "pages/rooms/rooms.h"
#include "platform/desktop.h"
#include "usage/apps.h"
#include "usage/known.h"
#include "usage/net.h"
#include "usage/settings.h"
#include "usage/store.h"

namespace window {

const RoomEntry& entry(Room room) {
  // ROOMS has a row for each of the eight Room values, so the search always finds one.
  return *std::find_if(ROOMS.begin(), ROOMS.end(), [&](const RoomEntry& e) { return e.room == room; });
}

Room room_of(std::string_view key, bool can_block) {
  // A Firewall row is skipped without blocking, so the loop falls through: room_of("firewall",
  // false) gives Overview, while room_of("daily", false) gives Daily.
  for (const auto& e : ROOMS)
    if (key == e.key && (e.room != Room::Firewall || can_block)) return e.room;
  return Room::Overview;
}

const char* label(Range range) {
  static constexpr std::array<const char*, 4> LABELS = {"Today", "7 days", "30 days", "All time"};
  // The enum's values 0 to 3 index the table in declaration order, so Range::Week gives "7 days".
  return LABELS[static_cast<size_t>(range)];
}

namespace {

// The callback captures the view as a raw pointer; the subscription lives in subscriptions_, which
// window_gone clears.
template <class T>
fw::Subscription redraw_on(fw::App& app, MainWindow* view) {
  return app.observe_global<T>([view](fw::App&) { view->notify(); });
}

}  // namespace

MainWindow::MainWindow(fw::Window& window, fw::App& app, bool can_block)
    : window_(window), app_(app), firewall_(can_block) {
  apps_search = std::make_shared<field::FieldView>("Search apps", 40);
  networks_search = std::make_shared<field::FieldView>("Search networks", 40);
  // Reopens the room last stored by go; an unknown key, or "firewall" without blocking, falls back
  // to Overview.
  room = room_of(app.global<Prefs>().room, can_block);
  day = store::date(0);
  // The Weekly room keeps its week as the day number of that week's Monday.
  week = rooms::monday_of(rooms::today());
  month = store::month(0);
  list_url = std::make_shared<field::FieldView>("Add a list by its address (https://…)");
  rename_field = std::make_shared<field::FieldView>("", 40);

  // A log change drops the cached filtered copy first, so the next log() call rebuilds it from the
  // new log.
  subscriptions_.push_back(app.observe_global<store::Log>([this](fw::App&) {
    log_cache_.reset();
    notify();
  }));
  subscriptions_.push_back(theme::on_speed_shown(app, [this](fw::App&) { notify(); }));
  // These globals need only a redraw, since every render reads them afresh.
  subscriptions_.push_back(redraw_on<Current>(app, this));
  subscriptions_.push_back(redraw_on<networks::Details>(app, this));
  subscriptions_.push_back(redraw_on<Known>(app, this));
  subscriptions_.push_back(redraw_on<Plan>(app, this));
  subscriptions_.push_back(redraw_on<Networks>(app, this));
  subscriptions_.push_back(redraw_on<monitor::Monitor>(app, this));
  subscriptions_.push_back(redraw_on<apps::Live>(app, this));
  subscriptions_.push_back(redraw_on<router::Router>(app, this));
  subscriptions_.push_back(redraw_on<Firewall>(app, this));
  subscriptions_.push_back(redraw_on<filter::Filter>(app, this));
  for (auto* f : {apps_search.get(), networks_search.get()})
    f->model.on_edited = [this](field::Edited) { notify(); };
}

// The fields may outlive the view in a closure of its last tree.
MainWindow::~MainWindow() { window_gone(); }

// The view itself may outlive its window (a closure may hold it).
void MainWindow::window_gone() {
  // Clearing on_edited matters because closures may still hold the shared search fields after the
  // view is done.
  subscriptions_.clear();
  for (auto* f : {apps_search.get(), networks_search.get()}) f->model.on_edited = nullptr;
}

void MainWindow::notify() { window_.refresh(); }

void MainWindow::go(Room to) {
  room = to;
  // Storing the key is what lets a later window reopen this room through room_of.
  Prefs::edit(app_, [&](Prefs& p) { p.room = entry(to).key; });
  // All windows are redrawn after the Prefs change, not only this one.
  app_.refresh_windows();
  show_all = false;
  page_app.reset();
  donut_hover.reset();
  ++generation;
  window_.scroll_offset("main") = 0;
  notify();
}

void MainWindow::start_rename(const std::string& key, const std::string& name, fw::Window& window) {
  renaming = key;
  rename_field->model.set_text(name);
  // With the whole name selected, the first keystroke replaces it.
  rename_field->model.select_all();
  window.focus(rename_field->focus_handle);
  notify();
}

bool MainWindow::rename_key(const fw::KeyEvent& event, fw::Window& window) {
  const std::string& key = event.keystroke.key;
  if (key == "escape") {
    renaming.reset();
  } else if (key == "enter") {
    save_rename();
  } else {
    // Any other key returns false, so the field takes it as ordinary typing.
    return false;
  }
  // Escape and Enter stop here and reach no handler further up.
  window.stop_propagation();
  notify();
  return true;
}

void MainWindow::save_rename() {
  std::string text(field::text::trim(rename_field->model.content()));
  // renaming is cleared before the blank check, so a blank name still ends the edit; for example "
  // " trims to empty and the old name stays.
  std::optional<std::string> key = std::exchange(renaming, std::nullopt);
  if (key && !text.empty()) {
    // The rename and its save run together inside the Networks global's update.
    app_.update_global<Networks>([&](Networks& n, fw::App&) {
      n.rename(*key, text);
      n.save();
    });
  }
  notify();
}

void MainWindow::search_key(field::FieldView& field) {
  field.model.set_text("");
  notify();
}

charts::StateCell MainWindow::chart(const std::string& id) {
  auto it = charts_.find(id);
  // The same cell comes back on every render, so a chart's state and its first started time
  // outlive redraws; a new id gets a fresh cell started now.
  if (it != charts_.end()) return it->second;
  auto cell = std::make_shared<charts::ChartState>();
  cell->started = window_.now();
  charts_.emplace(id, cell);
  return cell;
}

// ------------------------------------------------------------ opening

fw::WindowOptions options() {
  fw::WindowOptions o;
  o.title = "Purlow";
  o.size = {1000, 680};
  o.centred = true;
  o.min_size = {760, 480};
  o.menu_bar = true;
  return o;
}

MainWindow* main_window(fw::App& app) {
  // Returns the first window whose view is a MainWindow, or null.
  for (fw::Window* w : fw::windows(app))
    if (auto* v = w->view_as<MainWindow>()) return v;
  return nullptr;
}

void window_closed(fw::App& app) {
  // The Dock icon stays while a main window remains open.
  if (!main_window(app)) desktop::dock(false);
}

void open(fw::App& app) {
  // The Dock icon is shown before either branch, so raising an existing window shows it too.
  desktop::dock(true);
  for (fw::Window* w : fw::windows(app)) {
    if (w->view_as<MainWindow>()) {
      w->activate();
      return;
    }
  }
  // Read once here and fixed for the window's life: it decides whether the Firewall room exists.
  bool can_block = filter::available();
  fw::open_window(app, options(), [can_block](fw::Window& w, fw::App& a) {
    return std::make_shared<MainWindow>(w, a, can_block);
  });
}

void open_at(fw::App& app, Room room) {
  open(app);
  // When no main window is found, nothing more happens.
  if (MainWindow* v = main_window(app)) v->go(room);
}

void open_app(fw::App& app, std::string name) {
  open_at(app, Room::Apps);
  if (MainWindow* v = main_window(app)) {
    // go resets page_app, so the app's name has to be set after the call.
    v->go(Room::Apps);
    v->page_app = std::move(name);
  }
}

}  // namespace window
