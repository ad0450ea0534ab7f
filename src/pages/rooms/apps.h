// The Apps room's parts and the app page, built for a main window.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "kit/charts.h"
#include "kit/theme.h"
#include "pages/rooms/rooms.h"
#include "pages/window/window.h"
#include "usage/store_log.h"

struct Firewall;
struct Known;
namespace apps {
struct Live;
}

namespace rooms {

// The donut's slices: the first seven apps in their list colours, then
// "Other" for the rest when it is above 0.
std::vector<charts::Slice> slices(const store::UsageList& apps, const theme::Theme& t);
// The first three apps' share of all the apps' bytes, in percent.
double top3_share(const store::UsageList& apps);
// The live rates through the direction filter, busiest first; idle apps left out.
using LiveList = std::vector<std::pair<std::string, std::pair<double, double>>>;
LiveList live_list(const apps::Live& live, window::Dir dir);

// The legend of the donut: a dot, the name and the share of each slice.
fw::Element legend(const std::vector<charts::Slice>& slices, const theme::Theme& t);
// The donut card: the ring with its centre text, the top-3 line, the legend
// and (both directions) the split of download and upload.
fw::Element donut_hero(window::MainWindow& w, const store::UsageList& apps, float width, const theme::Theme& t);
// The "Right now" card (ids ("live-app", i)).
fw::Element live_apps(window::Dir dir, const theme::Theme& t, const apps::Live& live, const OpenApp& open);
// The "Unusual activity" card over the whole log (ids ("unusual-app", i)).
fw::Element unusual(const theme::Theme& t, const store::Log& log, const Known& known, const OpenApp& open);

// One app's figures in a range: its bytes through the filters, and over the
// unfiltered log its blocked connections, its hosts (with those its rules
// name at zero) and the hosts known only from reverse lookups.
struct AppFigures {
  std::string caption;
  store::Pair pair;
  uint64_t blocked = 0;
  store::UsageList hosts;
  std::set<std::string> guessed;
};
AppFigures app_figures(const store::Log& filtered, const store::Log& global, window::Range range,
                       const std::string& app, const Firewall& rules);

// One app's page: its bytes and blocked connections in the range, the hosts
// it talked to with their switches, and its inspector.
fw::Element app_page(window::MainWindow& w, const std::string& app, fw::App& ctx, fw::Window& window, float width,
                     const theme::Theme& t);

}  // namespace rooms
