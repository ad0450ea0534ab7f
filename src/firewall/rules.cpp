/*
 * Tests rule conditions against a Now, edits the record's rules slot by slot, keeps its block
 * lists in step with the catalog and with what the rules in force say, and compiles rules into the
 * table for the filter program. `show` and `own_again` swap a reader's own rules out through
 * `kept` and back. `show_over` marks own rules lifted and adds `elsewhere` rules wherever the
 * shown table differs from `own(now)`. `Compiled::of` starts a table from the record's asking set,
 * graylist and list addresses, and `add` folds each holding rule into it.
 */
#include "firewall/rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/bytes.h"

namespace {

// A day in seconds: a catalog or list updated longer ago than this is due again.
constexpr int64_t DAY = 86400;
// Least seconds between tries, so a failing download is not started again on every tick.
constexpr int64_t RETRY = 300;

}  // namespace

std::string When::label(const Networks& networks) const {
  if (auto* n = std::get_if<Network>(&v)) {
    auto known = networks.map.find(n->key);
    // A key missing from `networks` is shown as the key itself.
    return fmt::format("On {}", known == networks.map.end() ? n->key : known->second.name);
  }
  if (auto* o = std::get_if<OverToday>(&v)) return fmt::format("After {} a day", fw::fmt_bytes(o->bytes, 2));
  if (auto* p = std::get_if<PlanOver>(&v)) return fmt::format("Once the plan is {}% used", unsigned{p->percent});
  if (std::holds_alternative<Metered>(v)) return "On metered networks";
  if (std::holds_alternative<PaidHours>(v)) return "Outside free hours";
  return "Always";
}

bool When::holds(const std::string& app, const Now& now) const {
  if (auto* n = std::get_if<Network>(&v)) return now.network == n->key;
  if (std::holds_alternative<Metered>(v)) return now.metered;
  if (std::holds_alternative<PaidHours>(v)) return now.paid;
  if (auto* p = std::get_if<PlanOver>(&v)) return now.percent >= p->percent;
  if (auto* o = std::get_if<OverToday>(&v)) {
    // With no record for today, the condition never holds.
    if (!now.day) return false;
    const store::Pair* own = now.day->apps.get(app);
    uint64_t used = own ? own->sum() : 0;
    if (const store::HostPairs* hosts = now.day->hosts.get(app)) {
      uint64_t by_host = 0;
      for (const auto& [host, pair] : *hosts) by_host += pair.sum();
      // The larger of the app's own total and its hosts' sum counts: own 10 MB, hosts 4 MB + 8 MB
      // gives 12 MB.
      used = std::max(used, by_host);
    }
    return used >= o->bytes;
  }
  // Always.
  return true;
}

// `until` is exclusive: a rule with `until` 1000 no longer holds at `unix` 1000.
bool Rule::holds(const Now& now) const { return (!until || now.unix < *until) && when.holds(app, now); }

Firewall Firewall::load() { return store::read<Firewall>(store::file("firewall.json")).value_or(Firewall{}); }

Rule Rule::block(std::string app, std::optional<std::string> host, When when) {
  return Rule{std::move(app), std::move(host), false, std::move(when), std::nullopt};
}

void Firewall::add(Rule rule) {
  std::erase_if(rules, [&](const Rule& r) {
    // Whether it expires is part of the slot, so a timed rule never replaces a permanent one of
    // the same app, host and condition.
    return r.covers(rule.app, rule.host) && r.when == rule.when && r.until.has_value() == rule.until.has_value();
  });
  rules.push_back(std::move(rule));
}

void Firewall::toggle_allow(const std::string& app, const std::optional<std::string>& host) {
  std::erase_if(rules, [&](const Rule& r) { return r.allow && r.covers(app, host); });
}

void Firewall::unblock(const std::string& app, const std::optional<std::string>& host, const Now& now) {
  std::erase_if(rules, [&](const Rule& r) { return !r.allow && r.covers(app, host) && r.in_force(now); });
}

bool Firewall::holds_block(const std::string& app, const std::optional<std::string>& host, const Now& now) const {
  return std::any_of(rules.begin(), rules.end(),
                     [&](const Rule& r) { return !r.allow && r.covers(app, host) && r.in_force(now); });
}

bool Firewall::allowed(const std::string& app, const std::optional<std::string>& host) const {
  return std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.allow && r.covers(app, host); });
}

bool Firewall::prune() {
  // With no catalog to compare against, no list is removed.
  if (catalog.empty()) return false;
  size_t removed = std::erase_if(lists, [&](const List& l) {
    return !l.own && std::none_of(catalog.begin(), catalog.end(), [&](const Preset& p) { return p.url == l.url; });
  });
  return removed > 0;
}

bool Firewall::take_mirror(std::vector<Preset> presets, std::set<std::string> graylist, int64_t time) {
  catalog = std::move(presets);
  gray = std::move(graylist);
  catalog_updated = time;
  return prune();
}

void Firewall::show(const std::vector<filter::InForce::Rule>& in_force) {
  // Only the first call sets the own rules aside; a second call must not overwrite them with the
  // rules shown.
  if (!kept) kept = std::move(rules);
  rules.clear();
  for (const auto& r : in_force) rules.push_back(Rule{r.app, r.host, r.allow, When{}, std::nullopt});
}

void Firewall::own_again() {
  // `exchange` empties `kept`, so a second call leaves `rules` as they are.
  if (kept) rules = std::move(*std::exchange(kept, std::nullopt));
}

void Firewall::show_over(const Compiled& shown, const Now& now) {
  // Earlier `elsewhere` rules and lifted marks are cleared first, so each call starts again from
  // the user's own rules.
  std::erase_if(rules, [](const Rule& r) { return r.elsewhere; });
  for (Rule& r : rules) r.lifted = false;
  // A slot whose `after` is none was removed elsewhere: matching own rules are lifted and nothing
  // is added.
  for (const auto& [slot, change] : edits::between(own(now), shown).rules) {
    for (Rule& r : rules) r.lifted = r.lifted || (r.covers(slot.first, slot.second) && r.holds(now));
    if (change.after) rules.push_back(Rule{slot.first, slot.second, *change.after, When{}, std::nullopt, true});
  }
}

Compiled Firewall::own(const Now& now) const {
  Compiled table = Compiled::of(*this);
  for (const Rule& r : rules)
    if (!r.elsewhere && r.holds(now)) table.add(r);
  return table;
}

void Firewall::show_lists(const std::optional<std::set<std::string>>& shown, int64_t heard) {
  if (!shown) return;
  lists_said = true;
  std::erase_if(lists, [&](const List& l) { return !shown->contains(l.url); });
  for (const auto& url : *shown) {
    if (std::any_of(lists.begin(), lists.end(), [&](const List& l) { return l.url == url; })) continue;
    // A list the catalog does not offer counts as one's own, so `prune` will not drop it.
    bool offered = std::any_of(catalog.begin(), catalog.end(), [&](const Preset& p) { return p.url == url; });
    // The window that joined it sent its names: it is not due here before a
    // day has passed, or every window would download the set at once and send
    // it again as its own.
    lists.push_back(List{url, 0, heard, !offered});
  }
}

std::vector<std::string> Firewall::topics() const {
  std::vector<std::string> out{"All"};
  for (const auto& p : catalog) {
    if (!p.group.empty() && std::find(out.begin(), out.end(), p.group) == out.end()) out.push_back(p.group);
  }
  return out;
}

// Both must pass: updated 100000 s ago but tried 200 s ago is not due.
bool Firewall::catalog_due(int64_t now) const { return now - catalog_updated > DAY && now - catalog_tried > RETRY; }

bool Firewall::lists_due(int64_t now) const {
  return !fetching && now - lists_tried > RETRY &&
         std::any_of(lists.begin(), lists.end(), [&](const List& l) { return now - l.updated > DAY; });
}

Compiled Compiled::of(const Firewall& fw) {
  Compiled table{{}, fw.ask_known, fw.gray, std::nullopt};
  // Once the rules in force said lists, an empty set still differs from none, so removing every
  // list is an edit too.
  if (!fw.lists.empty() || fw.lists_said) {
    table.lists.emplace();
    for (const auto& l : fw.lists) table.lists->insert(l.url);
  }
  return table;
}

void Compiled::add(const Rule& rule) {
  AppRules& entry = apps[rule.app];
  if (rule.host) {
    auto [it, fresh] = entry.hosts.try_emplace(*rule.host, rule.allow);
    // Either order gives deny: allow then deny, or deny then allow, leaves false.
    if (!fresh) it->second = it->second && rule.allow;
  } else {
    // The first app-wide rule takes its own value; after that, any deny makes it false.
    entry.any = entry.any.value_or(true) && rule.allow;
  }
}
