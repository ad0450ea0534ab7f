// The Settings page: the pane list on the left and the selected pane on the
// right; the General, Connection and Alerts panes. Each control changes its
// setting through the owning operation, which saves it at once.
#include "kit/ui.h"
#include "live/net_tick.h"
#include "pages/plan_view.h"
#include "pages/settings/page.h"
#include "pages/window/window.h"
#include "platform/desktop.h"
#include "platform/login.h"
#include "usage/net.h"
#include "usage/settings.h"
#include "usage/store_log.h"

namespace window {

namespace {

using settings::Pane;

// One change of Prefs, then every window redraws: nothing observes Prefs.
template <class F>
void change_prefs(fw::App& app, F&& change) {
  Prefs::edit(app, std::forward<F>(change));
  app.refresh_windows();
}

// A stepper over one Prefs field.
template <class Step>
fw::Element prefs_spin(const char* id, const char* label, std::string value, Step step, const theme::Theme& t) {
  // The spin's int reaches the field's own step lambda unchanged, so each field decides how far
  // and in which order its choices move.
  return ui::spin(id, label, std::move(value),
                  [step](int n, fw::Window&, fw::App& app) { change_prefs(app, [&](Prefs& p) { step(p, n); }); }, t);
}

// A toggle of one Prefs flag; `then_on` follows a click that turned it on.
fw::Element prefs_toggle(const char* id, const char* label, bool Prefs::*flag, const Prefs& prefs,
                         const theme::Theme& t, void (*then_on)() = nullptr) {
  // The switch shows the flag from the Prefs this render was drawn with; the member pointer is
  // copied into the closure, so one helper serves every flag.
  return ui::toggle(id, label, prefs.*flag,
                    [flag, then_on](bool on, fw::Window&, fw::App& app) {
                      change_prefs(app, [&](Prefs& p) { p.*flag = on; });
                      // then_on runs only after the change is saved and only when switching on;
                      // switching off never calls it.
                      if (on && then_on) then_on();
                    },
                    t);
}

// The result is dropped: the flag is already saved either way, and alerts_pane shows the
// missing-service note on its next render.
void ask_notifications() { (void)desktop::ensure_notifications(); }

fw::Element card(const char* title, const theme::Theme& t) {
  return ui::titled(title, std::nullopt, t);
}
fw::Element rows() { return fw::div().flex_col().gap(10).text_size(12); }

fw::Element general_pane(const Prefs& prefs, const theme::Theme& t) {
  // The hover closure keeps its own copy of the colour rather than a reference into t.
  fw::Hsla hover = t.hover;
  auto button = ui::btn_base("export", t)
                    .bg(t.card)
                    .w(200)
                    .px(12)
                    .cursor_pointer()
                    .hover([hover](fw::Style& s) { s.background = hover; })
                    .on_click([](const fw::MouseEvent&, fw::Window&, fw::App& app) {
                      // The CSV is read from the log at the moment of the click, so it holds
                      // everything logged up to then, not just what was on screen.
                      settings::export_csv(app, "usage", app.global<store::Log>().csv());
                    })
                    .children(theme::icon("export", t.muted, 13), "Export usage as CSV");
  return fw::div().flex_col().gap(12).children(
      card("General", t).child(rows().children(
          ui::toggle("login", "Open at login", desktop::opens_at_login(),
                     [](bool on, fw::Window&, fw::App& app) {
                       // Open-at-login is not a Prefs field: it is read from the desktop on each
                       // render and set there directly, so the windows are refreshed by hand to
                       // show the new state.
                       desktop::set_open_at_login(on);
                       app.refresh_windows();
                     },
                     t),
          prefs_toggle("menu_bar", "Start in the tray only", &Prefs::menu_bar, prefs, t))),
      card("Export", t).child(fw::div().flex().items_center().gap(8).children(
          std::move(button),
          fw::div().text_size(11).text_color(t.faint).child("Saves to your Downloads folder."))));
}

fw::Element connection_pane(const Prefs& prefs, const theme::Theme& t) {
  // The choices are rebuilt from net::table() on every render; the first is always nullopt, shown
  // as "All".
  auto adapters = settings::adapter_choices(net::table());
  return card("Connection", t).child(rows().children(
      prefs_spin("host", "Ping host", settings::host_text(prefs.host),
                       [](Prefs& p, int n) { p.host = settings::step(settings::HOSTS, p.host, n); }, t),
      ui::spin("adapter", "Adapter", prefs.adapter.value_or("All"),
               [adapters](int n, fw::Window&, fw::App& app) {
                 change_prefs(app, [&](Prefs& p) { p.adapter = settings::step(adapters, p.adapter, n); });
                 // Runs only after the new adapter is saved and the windows refreshed.
                 net::rebase_counters(app);
               },
               t),
      prefs_spin("test-every", "Speed test", settings::interval_text(prefs.test_every),
                       [](Prefs& p, int n) { p.test_every = settings::step(settings::TEST_EVERY, p.test_every, n); },
                       t),
      prefs_toggle("router", "Watch the router's traffic over UPnP", &Prefs::router, prefs, t),
      prefs_toggle("bits", "Show speeds in bits (Mbps)", &Prefs::bits, prefs, t),
      prefs_toggle("alerts", "Notify on outages, network and public IP changes", &Prefs::alerts, prefs, t,
                   ask_notifications)));
}

fw::Element alerts_pane(const Prefs& prefs, const theme::Theme& t) {
  auto list = rows().child(prefs_spin(
      "alert-speed", "Alert over", settings::speed_text(prefs.alert_speed),
      [](Prefs& p, int n) { p.alert_speed = settings::step(settings::ALERT_SPEEDS, p.alert_speed, n); }, t));
  // The minutes stepper appears only while an alert speed is set; 0 shows as "Off" and hides it.
  if (prefs.alert_speed != 0)
    list.child(prefs_spin("alert-mins", "For", settings::minutes_text(prefs.alert_mins),
                                [](Prefs& p, int n) { p.alert_mins = settings::step(settings::ALERT_MINS, p.alert_mins, n); },
                                t));
  list.child(prefs_toggle("new-apps", "Notify about apps new to the network and upload spikes", &Prefs::new_apps,
                          prefs, t, ask_notifications));
  // Checked on every render of this pane, so the note appears whenever no notification service can
  // be reached.
  if (!desktop::ensure_notifications())
    list.child(fw::div().id("no-notifications").text_size(11).text_color(t.faint).child(
        "Notifications can't be shown on this desktop: no notification service is running."));
  return card("Alerts", t).child(std::move(list));
}

}  // namespace

fw::Element MainWindow::settings(const theme::Theme& t) {
  // Falls back to General when the Firewall pane is selected but unavailable, so the body never
  // shows a pane missing from the list; this writes the member during render.
  if (pane == Pane::Firewall && !firewall_) pane = Pane::General;
  auto list = fw::div().id("settings-panes").w(170).flex_none().h_full().pt(22).px(10).border_r(1)
                  .border_color(t.border).flex_col().gap(2).child(
                      fw::div().font(theme::PAPER_MONO).text_size(15).weight(500).px(10).pb(10).child("Settings"));
  for (const auto& e : settings::PANES) {
    // The same condition as the fallback above keeps the list and the body in agreement.
    if (e.pane == Pane::Firewall && !firewall_) continue;
    // Each row's id carries its Pane value, so ids do not shift when Firewall is left out.
    auto button = fw::div().id("pane", static_cast<int64_t>(e.pane)).flex().items_center().py(5).px(10).gap(10)
                      .rounded(8).text_size(12.5f).cursor_pointer();
    if (e.pane == pane) {
      button.bg(t.track).text_color(t.fg).weight(500);
    } else {
      fw::Hsla hover = t.hover;
      button.text_color(t.muted).hover([hover](fw::Style& s) { s.background = hover; });
    }
    list.child(std::move(button).child(fw::div().min_w(0).truncate().child(e.label)).on_click([this, to = e.pane](const fw::MouseEvent&, fw::Window&, fw::App&) {
      pane = to;
      // Changing pane drops any rename in progress before the redraw.
      renaming.reset();
      notify();
    }));
  }

  const Prefs& prefs = app_.global<Prefs>();
  auto body = fw::div().id("settings-body").flex_col().w_full().max_w(760).gap(12).child(
      ui::view_head(settings::label(pane), "", std::nullopt, t));
  // Every Pane value has a case, so body always gets a pane.
  switch (pane) {
    case Pane::General: body.child(general_pane(prefs, t)); break;
    case Pane::Networks: body.child(networks_pane(t)); break;
    case Pane::DataPlan: body.child(plan::settings(t, app_)); break;
    case Pane::Connection: body.child(connection_pane(prefs, t)); break;
    case Pane::Alerts: body.child(alerts_pane(prefs, t)); break;
    case Pane::Firewall: body.child(firewall_settings(t)); break;
  }
  return fw::div().id("settings").size_full().flex().children(
      std::move(list),
      fw::div().id("settings-pane").flex_1().min_w(0).h_full().scroll_y().pt(22).pr(22).pb(28).pl(22).child(
          std::move(body)));
}

}  // namespace window
