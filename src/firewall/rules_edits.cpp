// The app-level rule edits: each saves "firewall.json", pushes the rules
// table, and (for rules) drops the app's pending questions.
#include "firewall/filter.h"
#include "firewall/rules.h"
#include "usage/known.h"

namespace rules {

namespace {

// An app-wide rule with the condition Always and no expiry.
Rule app_wide(const std::string& name, bool allow) { return Rule{name, std::nullopt, allow, When{}, std::nullopt}; }

void drop_questions(fw::App& app, const std::string& name) {
  app.update_global<filter::Filter>(
      [&](filter::Filter& f, fw::App&) { std::erase_if(f.asks, [&](const filter::Event& e) { return e.app == name; }); });
}

// The switch cycle on the record: what one click on either side changes.
void cycle(Firewall& fw, bool block, const std::string& name, const std::optional<std::string>& host,
           const Now& now) {
  if (block) {
    if (fw.holds_block(name, host, now)) return fw.unblock(name, host, now);
    fw.toggle_allow(name, host);
    return fw.add(Rule::block(name, host, When{}));
  }
  if (fw.allowed(name, host)) return fw.toggle_allow(name, host);
  fw.unblock(name, host, now);
  if (!host && fw.ask_known) fw.add(app_wide(name, true));
}

}  // namespace

void add(fw::App& app, Rule rule) {
  std::string name = rule.app;
  edit_quietly(app, [&](Firewall& fw) { fw.add(std::move(rule)); });
  push(app);
  drop_questions(app, name);
}

void act(fw::App& app, std::string_view action, const std::string& name) {
  if (action == "allow") return add(app, app_wide(name, true));
  if (action == "block") return add(app, app_wide(name, false));
  if (action != "block-here") return;
  const auto& key = app.global<Current>().key;
  add(app, Rule::block(name, std::nullopt, key ? When{When::Network{*key}} : When{}));
}

void toggle(fw::App& app, bool block, const std::string& name, const std::optional<std::string>& host) {
  Now now = build_now(app);
  edit_quietly(app, [&](Firewall& fw) { cycle(fw, block, name, host, now); });
  push(app);
  drop_questions(app, name);
}

void set_ask(fw::App& app, bool on) {
  std::optional<std::set<std::string>> known;
  if (on) {
    known.emplace();
    for (const auto& [name, first] : app.global<Known>().first_seen) known->insert(name);
    known->insert("Purlow");
  }
  edit_quietly(app, [&](Firewall& fw) { fw.ask_known = std::move(known); });
  push(app);
}

}  // namespace rules
