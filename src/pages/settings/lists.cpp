// The Settings page's two list panes: Networks (search and rename) and
// Firewall (asking about new apps, metered networks).
#include <fmt/format.h>

#include "firewall/rules.h"
#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "networks/networks.h"
#include "pages/rooms/rooms.h"
#include "pages/settings/page.h"
#include "pages/window/window.h"
#include "usage/store.h"

namespace window {

fw::Element MainWindow::firewall_settings(const theme::Theme& t) {
  // The toggle shows whether Firewall's ask_known holds a value, not a Prefs flag.
  bool asking = app_.global<Firewall>().ask_known.has_value();
  // Out by the rows' own padding: their boxes line up with the toggle above.
  auto list = fw::div().flex_col().mx(-6);
  const auto& known = app_.global<Networks>().map;
  // index numbers the rows in map order to give each check row its own id.
  int64_t index = 0;
  for (const auto& [key, n] : known) {
    list.child(firewall::check_row({"metered", index++}, n.name, n.metered, t)
                   .on_click([key, ticked = n.metered](const fw::MouseEvent&, fw::Window&, fw::App& app) {
                     app.update_global<Networks>([&](Networks& all, fw::App&) {
                       // The key is looked up again because the network may have been forgotten
                       // since this render; when it is missing, nothing changes but the save still
                       // runs.
                       if (auto it = all.map.find(key); it != all.map.end()) it->second.metered = !ticked;
                       all.save();
                     });
                     // Rules on metered networks change with the flag.
                     rules::push(app);
                   }));
  }
  // The note appears only when the loop above added no rows.
  if (known.empty()) list.child(firewall::note("No network recognised yet", t));
  return ui::titled("Firewall", std::nullopt, t).child(fw::div().flex_col().gap(10).text_size(12).children(
      ui::toggle("ask", "Ask before apps new to Purlow connect", asking,
                 [](bool on, fw::Window&, fw::App& app) { rules::set_ask(app, on); }, t),
      firewall::note("They wait for your Allow or Block in Firewall, the tray and a notification. The system's own "
                     "programs (from Debian packages) don't ask, except tools like curl and ssh.",
                     t),
      ui::section("Metered networks", t).id("metered-head"),
      firewall::note("Networks paid by the byte, like a phone's hotspot. Scheduled speed tests skip them.", t),
      std::move(list)));
}

fw::Element MainWindow::networks_pane(const theme::Theme& t) {
  const Networks& known = app_.global<Networks>();
  const auto& current = app_.global<Current>().key;
  const store::Log& log = app_.global<store::Log>();
  // This month's days, month(0), feed both the display order and the per-row byte counts below.
  auto month_days = store::day_set(log.days_in(store::month(0)));
  store::UsageList month = store::Log::networks(month_days);
  auto shown = settings::network_list(known, current, month, networks_search->model.content());

  auto search = ui::field(networks_search, window_, app_, t).id("networks-search").w(200).on_key_down(
      [this](const fw::KeyEvent& e, fw::Window&, fw::App&) {
        // Only Escape is taken here and reported as handled with true; every other key returns
        // false so the field handles it.
        if (e.keystroke.key != "escape") return false;
        search_key(*networks_search);
        return true;
      });
  auto body = fw::div().flex_col().text_size(12);
  // Two different messages: no known networks at all, or known networks that the search hides.
  if (known.map.empty()) {
    body.child(ui::empty("No network recognised yet", t));
  } else if (shown.empty()) {
    body.child(ui::empty("No network matches", t));
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string& key = shown[i];
    // network_list already looked each key up with at, so this lookup finds it.
    const Network& n = known.map.at(key);
    auto index = static_cast<int64_t>(i);
    // renaming and forgetting each hold at most one key; when both name this row, the question
    // wins because asking is checked first.
    bool editing = renaming == key, asking = forgetting == key;
    fw::Element middle;
    if (asking) {
      middle = fw::div().text_size(11).text_color(t.fg).child(
          current == key ? "Forget this network? It is in use, so it comes back as a new network."
                         : "Forget this network and its name?");
    } else if (editing) {
      middle = ui::field(rename_field, window_, app_, t).on_key_down(
          [this](const fw::KeyEvent& e, fw::Window& w, fw::App&) { return rename_key(e, w); });
    } else {
      std::string line = fmt::format("{} · {} this month", n.kind, fw::fmt_bytes(settings::month_bytes(month, key), 1));
      // The connected mark follows the current network's key, whichever row it is.
      if (current == key) line += " · connected";
      middle = fw::div().flex_col().children(fw::div().weight(500).truncate().child(n.name),
                                             fw::div().text_size(11).text_color(t.muted).truncate().child(std::move(line)));
    }
    auto row = fw::div().id("network-row", index).flex().items_center().gap(12).py(6).children(
        ui::badge(n.name, rooms::colour(i, t), t), std::move(middle).flex_1().min_w(0),
        fw::div().text_size(11).text_color(t.faint).child(key));
    if (asking) {
      // "Keep" takes the place of the "Forget" just clicked: a second click there forgets nothing.
      row.children(ui::ghost_btn({"forget-yes", index}, t).px(12).child("Forget").on_click(
                       [this, key](const fw::MouseEvent&, fw::Window&, fw::App& app) {
                         // The question is cleared first, then the network is forgotten and the
                         // map saved in one update.
                         forgetting.reset();
                         app.update_global<Networks>([&](Networks& all, fw::App&) {
                           all.forget(key);
                           all.save();
                         });
                       }),
                   ui::ghost_btn({"forget-no", index}, t).px(12).child("Keep").on_click(
                       [this](const fw::MouseEvent&, fw::Window&, fw::App&) {
                         forgetting.reset();
                         notify();
                       }));
      body.child(std::move(row));
      continue;
    }
    // While editing, the button saves the rename; otherwise it starts one with the stored name,
    // and Forget is hidden until editing ends.
    auto button = editing ? ui::ghost_btn({"rename-save", index}, t).px(12).child("Save").on_click(
                                [this](const fw::MouseEvent&, fw::Window&, fw::App&) { save_rename(); })
                          : ui::ghost_btn({"rename-edit", index}, t).px(12).child("Rename").on_click(
                                [this, key, name = n.name](const fw::MouseEvent&, fw::Window& w, fw::App&) {
                                  start_rename(key, name, w);
                                });
    row.child(std::move(button));
    if (!editing)
      row.child(ui::ghost_btn({"forget", index}, t).px(12).child("Forget").on_click(
          [this, key](const fw::MouseEvent&, fw::Window&, fw::App&) {
            forgetting = key;
            notify();
          }));
    body.child(std::move(row));
  }
  // The title counts every known network, not just those the search shows.
  return ui::titled(fmt::format("Networks · {}", known.map.size()), std::move(search), t).child(std::move(body));
}

}  // namespace window
