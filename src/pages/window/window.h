// The main window: its rooms, its page state, how it is opened, reused and
// navigated, the filter bar over a cached filtered usage log, and the frame
// (sidebar, filter bar) around the room shown.
//
// The view owns no model data. Every render reads the application-wide values
// (Log, Usage, Networks, Current, …); the view keeps only page state.
// Pages of other modules are methods of `MainWindow` too: they read and change
// its public fields, then call `notify`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/host.h"
#include "framework/window.h"
#include "kit/charts.h"
#include "kit/field_view.h"
#include "kit/theme.h"
#include "pages/firewall/tab.h"
#include "usage/store_log.h"

struct Networks;
struct Current;
namespace settings {
enum class Pane : uint8_t;
}

namespace window {

// The pages of the window, in sidebar order.
enum class Room : uint8_t { Overview, Daily, Weekly, Monthly, Apps, Firewall, Connection, Settings };

struct RoomEntry {
  Room room;
  const char* label;  // the sidebar text and the row's element id
  const char* key;    // the value of Prefs.room and the name of the sidebar icon
};
inline constexpr std::array<RoomEntry, 8> ROOMS = {{
    {Room::Overview, "Overview", "overview"},
    {Room::Daily, "Daily", "daily"},
    {Room::Weekly, "Weekly", "weekly"},
    {Room::Monthly, "Monthly", "monthly"},
    {Room::Apps, "Apps", "apps"},
    {Room::Firewall, "Firewall", "firewall"},
    {Room::Connection, "Connection", "connection"},
    {Room::Settings, "Settings", "settings"},
}};
const RoomEntry& entry(Room room);
// The room of a stored key: "firewall" only while the filter can block; any
// other unknown text is Overview.
Room room_of(std::string_view key, bool can_block);
// Overview, Daily, Weekly, Monthly and Apps: the rooms with the filter bar.
inline bool is_usage(Room room) { return room <= Room::Apps; }

// The direction filter of the usage rooms.
enum class Dir : uint8_t { Both, Download, Upload };

// The time range of the Apps room, the app page and the Firewall Apps tab.
enum class Range : uint8_t { Today, Week, Month, All };
inline constexpr std::array<Range, 4> RANGES = {Range::Today, Range::Week, Range::Month, Range::All};
// "Today", "7 days", "30 days", "All time".
const char* label(Range range);

// What `MainWindow::log` hands out: the global log itself when no filter is
// set, else the shared filtered copy the window caches. Reads as a Log.
class Logged {
 public:
  explicit Logged(const store::Log& global) : log_(&global) {}
  explicit Logged(std::shared_ptr<const store::Log> filtered) : log_(filtered.get()), keep_(std::move(filtered)) {}
  const store::Log& operator*() const { return *log_; }
  const store::Log* operator->() const { return log_; }
  // Whether this is a filtered copy (false: the global log).
  bool filtered() const { return keep_ != nullptr; }

 private:
  const store::Log* log_;
  std::shared_ptr<const store::Log> keep_;
};

// One chip of the network filter.
struct Chip {
  std::optional<std::string> key;  // none: "All networks"
  std::string label;
  bool selected = false;
  bool current = false;  // the network in use: a green dot after the label
};
// The chip row of one render: the chips in order, and the pager's page shown
// and page count (a pager only with two pages or more).
struct ChipRow {
  std::vector<Chip> chips;
  size_t page = 0;
  size_t pages = 1;
};
// The chips for the known networks, the one in use, this month's usage, the
// selected filter and the stored page; `narrow` below 980 px (2 slots, "All").
ChipRow chip_row(const Networks& networks, const Current& current, const store::Log& log,
                 const std::optional<std::string>& net, size_t net_page, bool narrow);

// The top of the sidebar's speed graph: 1.25 × the largest download + upload
// of the history, that peak being at least 64000 bytes per second.
double speed_top(const std::deque<std::pair<double, double>>& rates);

class MainWindow final : public fw::View, public std::enable_shared_from_this<MainWindow> {
 public:
  // `can_block`: whether the Firewall room exists (`filter::available`).
  MainWindow(fw::Window& window, fw::App& app, bool can_block);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // ---- page state (start values as a new window has them)
  std::string day;    // date key of the Daily room
  std::string month;  // month key of the Monthly room
  std::optional<std::string> net;  // network filter; none = all networks
  std::shared_ptr<field::FieldView> apps_search;
  std::shared_ptr<field::FieldView> networks_search;
  std::optional<std::string> page_app;  // the app page the Apps room shows
  std::shared_ptr<field::FieldView> list_url;
  std::optional<std::string> inspected;
  std::set<std::string> tree_expanded;
  std::optional<std::string> renaming;  // network whose name is being edited
  std::optional<std::string> forgetting;  // network whose "Forget" waits for a yes
  std::shared_ptr<field::FieldView> rename_field;
  fw::FocusHandle focus;
  std::optional<size_t> donut_hover;
  int64_t week = 0;  // day number of the Monday of the Weekly room
  size_t net_page = 0;  // as stepped; clamped when read
  size_t preset_group = 0;
  size_t rules_chip = 0;
  uint64_t generation = 0;  // bumped by `go`: charts replay their entry
  bool show_all = false;
  Dir dir = Dir::Both;
  firewall::Tab tab = firewall::Tab::Apps;
  Range range = Range::Month;
  Room room = Room::Overview;
  settings::Pane pane{};  // the Settings page's pane; General at start

  fw::Element render(fw::Window& window, fw::App& app) override;
  // The window is going: nothing reaches it from here on.
  void window_gone() override;

  // Redraws the window.
  void notify();
  // Switches rooms: stores the room's key in Prefs, leaves the app page and
  // the long lists, bumps `generation`, opens the room at its top. Filters
  // and periods stay.
  void go(Room room);
  // The usage log through the network and direction filters; a filtered copy
  // is built once per change of the log or of the filters.
  Logged log() const;
  // Whether the Firewall room exists in this window.
  bool has_firewall() const { return firewall_; }

  // ---- network rename
  void start_rename(const std::string& key, const std::string& name, fw::Window& window);
  // Escape cancels, Enter saves; true (and the event stops) for those two.
  bool rename_key(const fw::KeyEvent& event, fw::Window& window);
  // Stores the trimmed text as the network's name unless it is blank.
  void save_rename();
  // Empties a search field and redraws.
  void search_key(field::FieldView& field);

  // ---- the frame
  fw::Element sidebar(const theme::Theme& t);
  // The filter bar of the usage rooms; none for the others.
  std::optional<fw::Element> filters(const theme::Theme& t);

  // ---- shared room helpers
  // The range control (ids: the range labels).
  fw::Element ranges(const theme::Theme& t);
  // App rows (`rooms::app_rows`) that stop at 40 unless `all`; then a ghost
  // button (prefix, INT64_MAX) "Show all {} apps" that sets `show_all`.
  std::vector<fw::Element> long_rows(bool all, const std::string& prefix, const store::UsageList& apps,
                                     std::string_view search, const theme::Theme& t);
  // The period stepper: ids "step-now", "step-prev", "step-next".
  // `step(-1 | 0 | +1)` changes the period (0: back to the current one).
  fw::Element stepper(std::string now_label, bool current, bool later, std::function<void(int)> step,
                      const theme::Theme& t);
  // The Daily room's, the Weekly room's and the Monthly room's stepper.
  fw::Element day_stepper(const theme::Theme& t);
  fw::Element week_stepper(const theme::Theme& t);
  fw::Element month_stepper(const theme::Theme& t);
  // "Download" and "Upload" tiles of a period; none unless `dir` is Both.
  std::vector<fw::Element> split_tiles(store::Pair pair, std::string_view period, const theme::Theme& t);

  // ---- chart cards (`width` is always the window's viewport width)
  // The chart state kept under the constant `id` for the life of the window.
  charts::StateCell chart(const std::string& id);
  // A titled card with the Download/Upload legend of `dir` over a bar chart
  // `height` px high; the chart replays its entry after every `go`.
  fw::Element bars_card(std::string title, const std::string& id, charts::Bars model, const theme::Theme& t,
                        float height);
  // The Download and Upload series of the pairs, as `dir` keeps them.
  std::vector<charts::Series> dl_series(const std::vector<store::Pair>& pairs, const theme::Theme& t) const;
  // A legend entry: an 8 px dot and the name.
  static fw::Element legend_dl(std::string name, fw::Hsla colour);
  // "Activity": the heat map of the filtered log, a click opens that day.
  fw::Element calendar_card(const std::optional<std::string>& selected, const theme::Theme& t, float width);
  // Opens the Daily room on a day number; does nothing once the window is gone.
  std::function<void(int64_t)> open_day();
  // Opens an app's page in the Apps room.
  std::function<void(const std::string&)> app_opener();
  // The tiles in a grid of 10 px gaps, 3 or 4 columns as many as fit.
  static fw::Element tiles(std::vector<fw::Element> list, float width);

  // ---- rooms: each returns the room's page, a column opening with its
  // header (ids "overview", "daily", …); `render` calls the one of `room`.
  fw::Element overview(const theme::Theme& t);
  fw::Element daily(const theme::Theme& t);
  fw::Element weekly(const theme::Theme& t);
  fw::Element monthly(const theme::Theme& t);
  fw::Element apps(const theme::Theme& t);
  fw::Element firewall(const theme::Theme& t);
  fw::Element connection(const theme::Theme& t, float width);
  fw::Element settings(const theme::Theme& t);
  // The Settings page's Firewall and Networks panes.
  fw::Element firewall_settings(const theme::Theme& t);
  fw::Element networks_pane(const theme::Theme& t);

 private:
  struct Cached {
    std::optional<std::string> net;
    Dir dir;
    std::shared_ptr<const store::Log> log;
  };
  fw::Element page(const theme::Theme& t);
  fw::Element speed_card(const theme::Theme& t);

  fw::Window& window_;
  fw::App& app_;
  bool firewall_;
  std::map<std::string, charts::StateCell, std::less<>> charts_;
  mutable std::optional<Cached> log_cache_;
  std::vector<fw::Subscription> subscriptions_;
};

// Shows the main window, making it when none is open; an open one is raised
// and keeps its state.
void open(fw::App& app);
// `open`, then `go` to the room.
void open_at(fw::App& app, Room room);
// `open_at` Apps, then that app's page.
void open_app(fw::App& app, std::string name);
// The main window's view, if one is open.
MainWindow* main_window(fw::App& app);
// The window-closed hook: with no main window left, the Dock icon goes.
void window_closed(fw::App& app);

// The options of a new main window: "Purlow", 1000 × 680 centred, at least
// 760 × 480, with the application's menu bar.
fw::WindowOptions options();

}  // namespace window
