// The page frame: header with the status line and the "Blocking" switch, the
// setup banner with its steps, the tab row, and the selected tab.
#include "pages/firewall/page.h"

#include <fmt/format.h>

#include <array>

#include "build_settings.h"
#include "firewall/in_force.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/steady.h"
#include "usage/store.h"

namespace firewall {

using filter::FilterState;

namespace {

// The setup steps for the installed app, which the filter service serves.
// The service runs for the whole computer, apart from any user's session.
fw::Element steps(size_t done, const theme::Theme& t) {
  // The three steps in order; `done` ticks that many from the top, so way_to_start passes 0 and
  // leaves all three numbered, while the Allow banner passes 2 and ticks the first two.
  const std::array<std::string, 3> texts = {
      "Open a terminal on this computer, as a user who may use sudo.",
      fmt::format("Run {} to start Purlow's filter service now and at every start of the computer.", SERVICE_COMMAND),
      "Purlow finds the service within a few seconds. Logging out or restarting doesn't affect blocking.",
  };
  auto list = fw::div().flex_col().gap(4).pt(2);
  for (size_t i = 0; i < texts.size(); ++i) {
    // A step is ticked when its index is below `done`: with done 2, indices 0 and 1 get a check
    // and index 2 shows "3".
    bool ticked = i < done;
    auto marker = fw::div().w(12).flex_none().flex().content_center();
    if (ticked) {
      marker.child(theme::icon("check", green(), 10));
    } else {
      // Numbers start at 1 because `i` counts from 0.
      marker.child(fmt::format("{}", i + 1));
    }
    list.child(fw::div()
                   .flex()
                   .gap(8)
                   .text_size(11.5f)
                   .text_color(ticked ? t.faint : t.muted)
                   .children(std::move(marker), fw::div().flex_1().min_w(0).child(texts[i])));
  }
  return list;
}

// What banner_box draws: `colour` tints the icon and, at lower opacity, the background and border;
// body and button are optional and are moved in as they are.
struct BannerText {
  fw::Hsla colour;
  std::string title;
  std::optional<fw::Element> body;
  std::optional<fw::Element> button;
};

// Takes the text by value so that the title, body and button can be moved into the box. Every
// banner shares the id "fw-banner".
fw::Element banner_box(BannerText b) {
  return fw::div()
      .id("fw-banner")
      .flex()
      .items_center()
      .py(10)
      .px(14)
      .gap(12)
      .rounded(12)
      .bg(b.colour.opacity(0.1f))
      .border(1)
      .border_color(b.colour.opacity(0.3f))
      .children(theme::icon("firewall", b.colour, 20),
                fw::div().flex_1().min_w(0).flex_col().gap(2).children(
                    fw::div().text_size(12.5f).weight(500).child(std::move(b.title)), std::move(b.body)),
                std::move(b.button));
}

fw::Element body_text(std::string text, const theme::Theme& t) {
  return fw::div().text_size(11.5f).text_color(t.muted).child(std::move(text));
}

// No settings pane to open: the button copies the command that starts the
// service, and says so for as long as the window keeps the button.
fw::Element copy_button(const Page& p) {
  // A per-window flag under the button's id; the click sets it and nothing here clears it, so the
  // label reads "Copied" from the next render on.
  bool copied = p.window.state<bool>("fw-settings");
  return btn("fw-settings", copied ? "Copied" : "Copy command", p.t)
      .flex_none()
      .on_click([](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
        a.clipboard().write_text(SERVICE_COMMAND);
        w.state<bool>("fw-settings") = true;
        // The refresh is what makes the label change; the flag alone does not trigger a render.
        w.refresh();
      });
}

// How to get the filter service for this copy: the steps and the command to
// copy for the installed app, the one way there is for any other copy.
std::pair<fw::Element, std::optional<fw::Element>> way_to_start(const Page& p) {
  // A copy the service does not serve gets the one-sentence alternative and no button.
  if (!served_copy()) return {body_text(OTHER_COPY, p.t), std::nullopt};
  return {steps(0, p.t), copy_button(p)};
}

// The filter lets this user read, not change: the sentence that says why and how.
fw::Element read_only_banner(const Page& p, const std::string& group) {
  // An empty group name falls back to "sudo" for both the title and the command.
  std::string name = group.empty() ? "sudo" : group;
  return banner_box({p.t.ink, fmt::format("Only members of the {} group can change the firewall.", name),
                     body_text(fmt::format("You see your own apps' connections. To change the rules, an administrator "
                                           "runs sudo adduser YOUR-NAME {}, and you log in again.",
                                           name),
                               p.t),
                     std::nullopt});
}

// Other windows' changes are in force: each under who made it and when (a
// filter that restarted since no longer says) and what it changed in the
// rules in force heard just before it; never how they differ from this
// app's own copy, which was never theirs to change.
fw::Element overruled_banner(const Page& p, const filter::InForce& in_force) {
  // Each notice becomes one clause, joined by "; ". For example, two notices give "ann changed the
  // rules in force at 10:02: X; bob changed the rules in force at 10:05".
  std::string said;
  for (const auto& n : p.app.global<filter::Filter>().notices)
    said += fmt::format("{}{} changed the rules in force at {}{}{}", said.empty() ? "" : "; ", n.user,
                        store::when(n.at), n.what.empty() ? "" : ": ", n.what);
  // When the rules in force carry no uid, the notices are dropped and a plain sentence replaces
  // them.
  if (!in_force.uid) said = "Other rules are in force";
  // With a uid but no notices, the text falls back to the author and time recorded with the rules
  // in force.
  if (said.empty())
    said = fmt::format("{} changed the rules in force at {}", in_force.user, store::when(in_force.at));
  return banner_box({amber(), said,
                     body_text("From another window. A rule changed here goes in on top of the rules in force.", p.t),
                     std::nullopt});
}

fw::Element switch_pill(const Page& p, FilterState state) {
  // Only the On state counts as on; every other state, Installing and Allow included, shows the
  // switch off.
  bool on = state == FilterState::On;
  auto pill = fw::div()
                  .id("fw-switch")
                  .h(32)
                  .px(12)
                  .flex()
                  .items_center()
                  .gap(10)
                  .rounded(9)
                  .border(1)
                  .border_color(p.t.border)
                  .bg(p.t.card)
                  .text_size(12)
                  .children(theme::icon("firewall", on ? green() : p.t.muted, 14), "Blocking", ui::switch_(on, p.t));
  // A copy without a firewall, a filter still installing, or a read-only user gets a dimmed pill
  // with no click handler.
  if (!p.mw.has_firewall() || state == FilterState::Installing || read_only(p)) return std::move(pill).opacity(0.5f);
  // `on` is captured at render time, so a click asks for the opposite of what was drawn.
  return std::move(pill).cursor_pointer().on_click(
      [on](const fw::MouseEvent&, fw::Window&, fw::App& a) { filter::enable(a, !on); });
}

}  // namespace

uint64_t blocked_today(const store::Log& log) {
  // Looks up the day that store::date(0) names and sums its per-app blocked counts; a missing day
  // gives 0.
  auto it = log.days.find(store::date(0));
  uint64_t n = 0;
  if (it != log.days.end())
    for (const auto& [app, count] : it->second.blocked) n += count;
  return n;
}

// Only a copy that can block can be read-only; without a firewall this is always false.
bool read_only(const Page& p) { return p.mw.has_firewall() && !p.app.global<filter::Filter>().steers; }

// Lists the rules in force name are the machine's, whoever changed them last.
bool lists_not_in_force(const Page& p) {
  // True when the user only reads, or when another window's rules are in force and this window's
  // lists have not been pushed since (lists_said false).
  return read_only(p) || (p.app.global<filter::Filter>().overruled() && !p.app.global<Firewall>().lists_said);
}

bool served_copy() {
  std::string_view dir = build::INSTALL_DIR;
  // "/usr" itself or anything below it counts, so "/usr/local" does; the slash keeps a path like
  // "/usrx" out.
  return dir == "/usr" || dir.starts_with("/usr/");
}

std::string status_line(bool available, FilterState state, const store::Log& log) {
  // Unavailability wins over every filter state.
  if (!available) return "Watching only: this copy can't block";
  switch (state) {
    case FilterState::Absent:
      return "Off · the filter service isn't running";
    case FilterState::Stopped:
      return STOPPED;
    case FilterState::Installing:
      return "Setting up…";
    case FilterState::Approve:
      return "Off · waiting for the filter service";
    case FilterState::Allow:
      return "Turning blocking on…";
    case FilterState::On: {
      uint64_t n = blocked_today(log);
      // The plural is dropped only for exactly 1: "1 connection", "0 connections".
      return fmt::format("Blocking · {} connection{} blocked today", n, n == 1 ? "" : "s");
    }
    // Covers every state not listed, Error included.
    default:
      return "Off · nothing is blocked";
  }
}

fw::Element head(const Page& p) {
  FilterState state = p.app.global<filter::Filter>().state;
  // The red accent appears only when this copy can block and the service stopped.
  bool stopped = p.mw.has_firewall() && state == FilterState::Stopped;
  return ui::view_head("Firewall", status_line(p.mw.has_firewall(), state, p.app.global<store::Log>()),
                       switch_pill(p, state), p.t, stopped ? std::optional(red()) : std::nullopt);
}

std::optional<fw::Element> banner(const Page& p) {
  const auto& f = p.app.global<filter::Filter>();
  // Order matters: a copy that can't block is explained first, then a read-only user, and only
  // then the filter's state.
  if (!p.mw.has_firewall())
    return banner_box({p.t.ink, "Blocking needs Purlow's filter service", body_text(OTHER_COPY, p.t), std::nullopt});
  if (read_only(p)) return read_only_banner(p, f.group);
  switch (f.state) {
    case FilterState::Absent: {
      auto [body, button] = way_to_start(p);
      return banner_box({p.t.ink, "Purlow's filter service isn't running", std::move(body), std::move(button)});
    }
    case FilterState::Approve: {
      auto [body, button] = way_to_start(p);
      return banner_box({amber(), "Start Purlow's filter service", std::move(body), std::move(button)});
    }
    case FilterState::Allow:
      return banner_box({amber(), "One more: turning filtering on", steps(2, p.t), std::nullopt});
    case FilterState::Stopped: {
      auto [body, button] = way_to_start(p);
      return banner_box({red(), STOPPED, std::move(body), std::move(button)});
    }
    case FilterState::Error: {
      // When no request is recorded, the failure is treated as a failed turn-on. The retry repeats
      // the same request.
      bool on = f.asked.value_or(true);
      return banner_box(
          {red(), on ? "Blocking couldn't turn on" : "Blocking couldn't turn off", body_text(f.detail, p.t),
           btn("fw-retry", "Try again", p.t)
               .flex_none()
               .on_click([on](const fw::MouseEvent&, fw::Window&, fw::App& a) { filter::enable(a, on); })});
    }
    default:
      // Any other state shows a banner only when another window's rules are in force.
      if (f.overruled()) return overruled_banner(p, *f.in_force);
      return std::nullopt;
  }
}

fw::Element tab_row(const Page& p) {
  const Firewall& fw = p.app.global<Firewall>();
  // The Blocklists count is left out while this window's lists are not the ones in force.
  const std::array<std::string, 3> labels = {
      "Apps", fmt::format("Rules · {}", fw.rules.size()),
      lists_not_in_force(p) ? std::string("Blocklists") : fmt::format("Blocklists · {}", fw.lists.size())};
  auto bar = fw::div().flex().p(3).gap(2).rounded(10).bg(p.t.track);
  // The handlers keep a pointer to the main window, not to `p`, because Page is a temporary built
  // on each render.
  window::MainWindow* mw = &p.mw;
  for (size_t i = 0; i < labels.size(); ++i) {
    // The label index is cast straight to Tab, so the labels must stay in the order of Tab's
    // values.
    auto tab = static_cast<Tab>(i);
    bar.child(ui::seg_btn({"fw-tab", static_cast<int64_t>(i)}, tab == p.mw.tab, labels[i], p.t)
                  .cursor_pointer()
                  .on_click([mw, tab](const fw::MouseEvent&, fw::Window&, fw::App&) {
                    mw->tab = tab;
                    // Changing tab drops show_all, and notify renders the page again.
                    mw->show_all = false;
                    mw->notify();
                  }));
  }
  auto row = fw::div().flex().flex_wrap().items_center().justify_between().gap(8).child(std::move(bar));
  // Only the Apps tab gets the search field and ranges.
  if (p.mw.tab != Tab::Apps) return row;
  auto search = ui::field(p.mw.apps_search, p.window, p.app, p.t)
                    .id("fw-search")
                    .w(180)
                    .on_key_down([mw](const fw::KeyEvent& e, fw::Window&, fw::App&) {
                      // Keys other than escape return false and are not handled here.
                      if (e.keystroke.key != "escape") return false;
                      mw->search_key(*mw->apps_search);
                      return true;
                    });
  return std::move(row).child(fw::div().flex().items_center().gap(8).children(std::move(search), p.mw.ranges(p.t)));
}

fw::Element page(const Page& p) {
  // record_presses on the whole column stores each left press for the steady buttons.
  // steady_banner may hold the banner's room at its last height, and banner_keeper renders again
  // once the pointer leaves the part below the head.
  auto column = record_presses(fw::div().id("firewall").flex_col().gap(12).children(
      head(p).id("fw-head"), steady_banner(p.window, banner(p)), tab_row(p), banner_keeper()));
  // Rules and Blocklists return from the switch; Apps, or any other value, falls through to
  // apps_tab.
  auto tab = [&] {
    switch (p.mw.tab) {
      case Tab::Rules:
        return rules_view(p);
      case Tab::Blocklists:
        return lists_view(p);
      case Tab::Apps:
        break;
    }
    return apps_tab(p);
  }();
  // The Rules tab offers a reader nothing to change: its chips only narrow the list.
  if (read_only(p) && p.mw.tab != Tab::Rules) fw::inert(tab);
  return std::move(column).child(std::move(tab));
}

}  // namespace firewall

namespace window {

// Builds a fresh Page from the window's own fields on each render.
fw::Element MainWindow::firewall(const theme::Theme& t) { return firewall::page({*this, window_, app_, t}); }

}  // namespace window
