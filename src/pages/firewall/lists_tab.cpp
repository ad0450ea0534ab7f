// The Blocklists tab: catalog presets by topic, the user's own lists, the
// address field that adds one, and a fetch of every list.
#include <fmt/format.h>

#include <algorithm>

#include <QString>

#include "firewall/firewall.h"
#include "framework/bytes.h"
#include "kit/ui.h"
#include "pages/firewall/builders.h"
#include "pages/firewall/page.h"
#include "usage/store.h"

namespace firewall {

namespace {

// The rejected address, kept with the Add button while the window shows it.
std::string& refused(fw::Window& window) { return window.state<std::string>("list-add"); }

// A list changed: push the rules and download the lists again, so the
// joined block list follows.
void changed(fw::App& app, const std::string& url, bool on, bool own) {
  set_list(app, url, on, own);
  rules::push(app);
  rules::fetch_lists(app, true);
}

// The topic with its first character in upper case, the rest as it is.
std::string capitalised(const std::string& topic) {
  if (topic.empty()) return {};
  QString s = QString::fromStdString(topic);
  qsizetype first = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
  return ui::initial(topic) + s.mid(first).toStdString();
}

// A list's size, or where it stands; none of its figures while another
// window's lists are in force, and its size muted while the joined lists are
// too large to go in.
fw::Element status(const List* list, const Page& p) {
  const theme::Theme& t = p.t;
  const Firewall& fw = p.app.global<Firewall>();
  bool fetching = fw.fetching;
  if (!list) return fw::div();
  if (lists_not_in_force(p)) return ui::pill("Not in force", t.muted, t).nowrap();
  fw::Hsla tone = list->failed ? red() : list->domains > 0 && !fw.refused ? t.ink : t.muted;
  if (list->domains > 0) return ui::pill(fmt::format("{}", list->domains), tone, t).nowrap();
  return ui::pill(fetching ? "Fetching…" : "Not fetched", tone, t).nowrap();
}

// The line under a list whose last download failed: when it last came, and
// whether the filter blocks its older names or none of them.
std::optional<fw::Element> trouble(const List* list) {
  if (!list || list->failed == 0) return std::nullopt;
  std::string text = list->domains > 0 ? fmt::format("Couldn't fetch · blocking its names from {}", store::when(list->updated))
                     : list->updated != 0
                         ? fmt::format("Couldn't fetch · last fetched {}; its names are missing", store::when(list->updated))
                         : std::string("Couldn't fetch · never fetched; its names are missing");
  return fw::div().id("list-trouble").text_size(11).weight(400).text_color(red()).truncate().child(std::move(text));
}

// The list's name (or address) with its trouble line under it.
fw::Element named(std::string name, const List* list, float size, float weight) {
  return fw::div().flex_1().min_w(0).flex_col().children(
      fw::div().truncate().text_size(size).weight(weight).child(std::move(name)), trouble(list));
}

const List* stored(const Firewall& fw, const std::string& url) {
  for (const List& l : fw.lists)
    if (l.url == url) return &l;
  return nullptr;
}

// What the filter holds: the joined lists, without the names they share, and
// whose lists they are when not this window's.
std::string in_force_line(const Page& p, const Firewall& fw) {
  uint64_t domains = 0;
  for (const List& l : fw.lists) domains += l.domains;
  domains = fw.held.value_or(domains);
  std::string size = fmt::format("{} domain{} blocked for every app", domains, domains == 1 ? "" : "s");
  if (!lists_not_in_force(p)) {
    // What the filter took is in force; the names it refused are not.
    if (fw.refused) return fw.held ? size : "The filter keeps the blocklist it had";
    return size + " · updated daily";
  }
  if (!fw.held) return "The filter service hasn't said how many domains it blocks";
  const auto& held = p.app.global<filter::Filter>().in_force;
  return size + (held && held->uid ? fmt::format(" · {}'s blocklists", held->user) : " · the administrators' blocklists");
}

fw::Element header(const Page& p, const Firewall& fw) {
  auto row = fw::div().flex().items_center().child(
      fw::div().flex_1().flex_col().children(title("Blocklists"), note(in_force_line(p, fw), p.t)));
  if (fw.lists.empty() || fw.fetching || read_only(p)) return row;
  return std::move(row).child(
      btn("list-refresh", "Fetch now", p.t).on_click([](const fw::MouseEvent&, fw::Window&, fw::App& a) {
        rules::fetch_lists(a, true);
      }));
}

// Why the lists chosen here are not the ones in force: joined, they are more
// than the link to the filter carries in one message.
std::optional<fw::Element> too_large(const Page& p, const Firewall& fw) {
  if (!fw.refused) return std::nullopt;
  return fw::div().id("list-too-large").text_size(11.5f).text_color(theme::legible(red(), p.t.card)).child(fmt::format(
      "The blocklists hold {} names ({}), more than the filter can take at once ({} at most). It keeps the "
      "blocklist it had; turn a list off to make room.",
      fw.refused->names, fw::fmt_bytes(fw.refused->bytes, 1), fw::fmt_bytes(filter::kMaxText, 1)));
}

fw::Element topic_chips(const Page& p, const std::vector<std::string>& topics, size_t selected) {
  auto chips = fw::div().flex().flex_wrap().gap(6);
  window::MainWindow* mw = &p.mw;
  for (size_t k = 0; k < topics.size(); ++k) {
    auto chip = fw::div()
                    .id("topic", static_cast<int64_t>(k))
                    .py(3)
                    .px(12)
                    .rounded_full()
                    .border(1)
                    .text_size(11.5f)
                    .cursor_pointer();
    if (k == selected) {
      chip.bg(p.t.fg).border_color(p.t.fg).text_color(p.t.bg);
    } else {
      fw::Hsla hover = p.t.hover;
      chip.border_color(p.t.border_strong).text_color(p.t.muted).hover([hover](fw::Style& s) { s.background = hover; });
    }
    chips.child(
        std::move(chip).child(capitalised(topics[k])).on_click([mw, k](const fw::MouseEvent&, fw::Window&, fw::App&) {
          mw->preset_group = k;
          mw->notify();
        }));
  }
  return chips;
}

fw::Element preset_rows(const Page& p, const Firewall& fw, const std::string& topic, bool all) {
  auto rows = fw::div().flex_col();
  fw::Hsla hover = p.t.hover;
  for (size_t i = 0; i < fw.catalog.size(); ++i) {
    const Preset& preset = fw.catalog[i];
    if (!all && preset.group != topic) continue;
    const List* list = stored(fw, preset.url);
    bool on = list != nullptr;
    rows.child(fw::div()
                   .id("catalog", static_cast<int64_t>(i))
                   .flex()
                   .items_center()
                   .p(6)
                   .gap(10)
                   .rounded(7)
                   .cursor_pointer()
                   .hover([hover](fw::Style& s) { s.background = hover; })
                   .children(ui::check(on, p.t), theme::icon("firewall", on ? p.t.ink : p.t.faint, 15),
                             named(preset.name, list, 12.5f, 500),
                             status(list, p))
                   .on_click([url = preset.url, on](const fw::MouseEvent&, fw::Window&, fw::App& a) {
                     changed(a, url, !on, false);
                   }));
  }
  return rows;
}

fw::Element own_rows(const Page& p, const Firewall& fw) {
  auto rows = fw::div().flex_col();
  for (size_t i = 0; i < fw.lists.size(); ++i) {
    const List& l = fw.lists[i];
    if (!l.own) continue;
    rows.child(fw::div().flex().items_center().py(4).px(6).gap(10).children(
        theme::icon("globe", p.t.faint, 15), named(l.url, &l, 12, 400),
        status(&l, p),
        theme::icon_button({"list-x", static_cast<int64_t>(i)}, "x", p.t)
            .size(22)
            .tooltip(theme::tip("Remove list"))
            .on_click(
                [url = l.url](const fw::MouseEvent&, fw::Window&, fw::App& a) { changed(a, url, false, true); })));
  }
  return rows;
}

fw::Element add_row(const Page& p) {
  window::MainWindow* mw = &p.mw;
  auto row = fw::div().flex().gap(8).children(
      ui::field(p.mw.list_url, p.window, p.app, p.t)
          .id("list-field")
          .flex_1()
          .min_w(0)
          .on_key_down([mw](const fw::KeyEvent& e, fw::Window& w, fw::App& a) {
            if (e.keystroke.key != "enter") return false;
            add_list(*mw, w, a);
            return true;
          }),
      btn("list-add", "Add", p.t).flex_none().on_click([mw](const fw::MouseEvent&, fw::Window& w, fw::App& a) {
        add_list(*mw, w, a);
      }));
  const std::string& bad = refused(p.window);
  if (bad.empty() || bad != field::text::trim(p.mw.list_url->model.content())) return row;
  return fw::div().flex_col().gap(4).children(
      std::move(row), fw::div().id("list-error").text_size(11.5f).text_color(red()).child(BAD_ADDRESS));
}

// Without a catalog: that it is on its way, or why it failed and a button
// that has the rules loop try again at its next tick.
fw::Element catalog_state(const Page& p, const Firewall& fw) {
  if (fw.catalog_problem.empty()) return note("Loading blocklists…", p.t);
  return fw::div().id("catalog-failed").flex().items_center().gap(8).children(
      fw::div().flex_1().min_w(0).text_size(11.5f).text_color(theme::legible(red(), p.t.card)).child(
          fmt::format("Couldn't load the blocklists: {}.", fw.catalog_problem)),
      btn("catalog-retry", "Try again", p.t).flex_none().on_click([](const fw::MouseEvent&, fw::Window&, fw::App& a) {
        a.update_global<Firewall>([](Firewall& f, fw::App&) {
          f.catalog_problem.clear();
          f.catalog_tried = 0;
        });
      }));
}

}  // namespace

void add_list(window::MainWindow& mw, fw::Window& window, fw::App& app) {
  std::string text(field::text::trim(mw.list_url->model.content()));
  if (text.empty()) return;
  if (!rules::is_http(text)) {
    refused(window) = text;
    return mw.notify();
  }
  refused(window).clear();
  changed(app, text, true, true);
  mw.search_key(*mw.list_url);
}

fw::Element lists_view(const Page& p) {
  const Firewall& fw = p.app.global<Firewall>();
  // A reader's own lists never go in: only what is in force, and who chooses it.
  if (read_only(p)) {
    const std::string& group = p.app.global<filter::Filter>().group;
    return panel("fw-lists", p.t)
        .p(14)
        .gap(10)
        .children(header(p, fw), note(fmt::format("Read-only: members of the {} group choose the blocklists.",
                                                  group.empty() ? "sudo" : group),
                                      p.t));
  }
  std::vector<std::string> topics = fw.topics();
  size_t s = std::min(p.mw.preset_group, topics.size() - 1);
  auto card = panel("fw-lists", p.t)
                  .p(14)
                  .gap(10)
                  .children(header(p, fw), too_large(p, fw), topic_chips(p, topics, s),
                            preset_rows(p, fw, topics[s], s == 0));
  if (fw.catalog.empty()) card.child(catalog_state(p, fw));
  // The heading stands over lists of the user's own only; without one the
  // field's placeholder says what it takes.
  bool owns = std::any_of(fw.lists.begin(), fw.lists.end(), [](const List& l) { return l.own; });
  if (owns) card.child(ui::section("Your own", p.t).id("own-lists"));
  return std::move(card).children(own_rows(p, fw), add_row(p),
                                  note("Hosts files, one domain a line, or Adblock's ||domain^. To make an exception, "
                                       "allow the domain under an app.",
                                       p.t));
}

}  // namespace firewall
