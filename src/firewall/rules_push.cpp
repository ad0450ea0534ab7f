// The current context of rule conditions, the rules table push and the
// 5-second rules loop.
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <utility>

#include "firewall/filter.h"
#include "firewall/in_force.h"
#include "framework/utf8.h"
#include "link/rules_base.h"
#include "platform/desktop.h"
#include "usage/hosts.h"
#include "networks/plan.h"
#include "platform/clock.h"
#include "firewall/rules.h"

namespace rules {

namespace {

constexpr double PAUSE = 5;
constexpr uint64_t GB = 1'000'000'000;

// The share of the cap used, in whole percent, at most 255; 0 without a plan.
uint8_t plan_percent(const Plan& plan, const store::Log& log) {
  if (plan.cap_gb == 0) return 0;
  auto percent = static_cast<unsigned __int128>(plan.used(log)) * 100 / (uint64_t{plan.cap_gb} * GB);
  return static_cast<uint8_t>(std::min<unsigned __int128>(percent, 255));
}

// Drops the rules whose expiry has come; saves only when there was one.
void drop_expired(fw::App& app, int64_t t) {
  auto expired = [t](const Rule& r) { return r.until && *r.until <= t; };
  const auto& rules = app.global<Firewall>().rules;
  if (std::none_of(rules.begin(), rules.end(), expired)) return;
  edit_quietly(app, [&](Firewall& fw) { std::erase_if(fw.rules, expired); });
}

void tick(fw::App& app, const std::string& base) {
  // Whether or not anything may be sent: what the conditions and expiries
  // change is this user's edit as much as a click.
  drop_expired(app, platform::clock().wall());
  note_edits(app);
  // Over another window's change only a change made here goes in.
  if (!app.global<filter::Filter>().overruled()) {
    push_unless_held(app);
    refresh_downloads(app, base);
  }
  app.after(fw::seconds(PAUSE), [base](fw::App& a) { tick(a, base); });
}

// A rules table as the filter holds it; none where the text is not one.
std::optional<Compiled> table_of(const std::string& text) {
  Compiled table;
  if (!json::parse(text, [&](json::Reader& r) { return read_json(r, table); })) return std::nullopt;
  return table;
}

// The block lists a rules table names; none where it names none.
std::optional<std::set<std::string>> table_lists(const std::string& text) {
  auto table = table_of(text);
  return table ? table->lists : std::nullopt;
}

// Whether what the filter holds is this app's own copy: its rules, its block
// lists where the rules in force name them (a table from before names none),
// and the size of the block list it sent, when it sent one in this run.
bool own_rules(fw::App& app, const filter::InForce& in_force) {
  std::string table = own_copy(app).first;
  const auto& sent = app.global<Firewall>().sent_names;
  auto lists = table_lists(in_force.text);
  return filter::changes(filter::table_rules(table), in_force.rules).empty() && (!lists || table_lists(table) == lists) &&
         (!sent || *sent == in_force.blocked);
}

// Edits the rules in force replaced since they were made: those changes stay.
void say_lapsed(const std::vector<std::string>& lapsed) {
  if (lapsed.empty()) return;
  std::string names;
  for (const auto& n : lapsed) names += (names.empty() ? "" : ", ") + n;
  std::string text = fmt::format("Not put in force: {}. The rules in force changed there since.", names);
  std::fprintf(stderr, "Purlow: %s\n", text.c_str());
  desktop::post(text);
}

// Settles the table on its way once the filter told other rules in force:
// false while it is still on its way. When it went in, its edits are done;
// otherwise (refused, or lost with the link) they go again.
bool settled(Firewall& fw, const filter::InForce& told) {
  if (told.text == fw.last_pushed) fw.sending = {};
  if (fw.sent_from.empty()) return true;
  if (told.version == fw.sent_from) return false;
  fw.sent_from.clear();
  return true;
}

// Sends the edits still to go put onto the rules in force, naming the
// version they were put onto; the filter refuses them when other rules went
// in meanwhile, and says which, and they go again onto those. A filter that
// never had a table takes this user's whole table. Nothing goes before the
// filter said what it holds, and one table at a time: edits made while one
// is on its way go onto what it put in force.
void put_edits(fw::App& app) {
  const auto& f = app.global<filter::Filter>();
  const auto& told = f.in_force;
  Firewall& fw = app.global<Firewall>();  // its edits are shown nowhere: no observer is told
  if (!f.steers || !told || !settled(fw, *told)) return;
  if (told->table && fw.pending.empty() && fw.sending.empty()) return;
  auto base = told->table ? table_of(told->text) : std::optional<Compiled>(Compiled{});
  if (!base) return;
  Compiled table = told->table ? *base : compiled_now(app);
  if (told->table) {
    // What went before goes first: a later edit of the same rule wins.
    say_lapsed(edits::apply(fw.sending, table));
    say_lapsed(edits::apply(fw.pending, table));
    // Those that lapsed are said once; the rest are what this table changes.
    fw.pending = edits::between(*base, table);
    fw.sending = {};
  }
  auto text = store::to_json(table);
  if (!text) return;
  if (*text == told->text) {
    fw.pending = fw.sending = {};
    return;
  }
  // A filter that gives no version refuses nothing: it has what went last.
  if (!told->version && *text == fw.last_pushed) return;
  std::string payload = told->version ? frame::made_from(*told->version, *text) : *text;
  if (auto sent = filter::send(false, payload); !sent) {
    std::fprintf(stderr, "Purlow: %s\n", sent.error().message.c_str());
    return;  // they go when the link is back
  }
  // What went goes again unless the filter tells it in force.
  fw.sending.then(std::exchange(fw.pending, {}));
  fw.sent_from = told->version.value_or("");
  app.update_global<Firewall>([&](Firewall& f, fw::App&) { f.last_pushed = std::move(*text); });
}

// The stored list goes to a filter that holds nothing yet, once; never over a
// list in force, which may be newer, and never with a rule. Sent as stored,
// unparsed; a file that is not UTF-8 text is unreadable.
void send_stored_list(fw::App& app, const filter::InForce& told) {
  Firewall& fw = app.global<Firewall>();  // shown nowhere: no observer is told
  if (told.table || told.blocked != 0 || fw.list_sent) return;
  fw.list_sent = true;
  auto stored = store::read_bytes(store::file("blocklist.json"));
  if (stored && fw::valid_utf8(*stored)) send_blocklist(app, *stored);
}

// Shows a user who steers the rules in force with their edits still on their
// way on top, in the record the pages read: what changes in it so is nobody's
// edit. Before the filter gave a table, their own rules are what it will hold.
void show_in_force(fw::App& app) {
  const auto& told = app.global<filter::Filter>().in_force;
  if (!told) return;
  note_edits(app);  // what changed here before, as edits still to go
  Now now = build_now(app);
  const Firewall& record = app.global<Firewall>();
  Compiled shown = record.own(now);
  if (told->table) {
    auto held = table_of(told->text);
    if (!held) return;
    shown = std::move(*held);
    edits::apply(record.sending, shown);
    edits::apply(record.pending, shown);
  }
  app.update_global<Firewall>([&](Firewall& fw, fw::App&) {
    fw.show_over(shown, now);
    fw.show_lists(shown.lists, now.unix);
  });
  app.global<Firewall>().mine = compiled_now(app);  // shown nowhere: no observer is told
}

}  // namespace

Compiled compiled_now(fw::App& app) {
  Now now = build_now(app);
  const Firewall& fw = app.global<Firewall>();
  Compiled table = Compiled::of(fw);
  for (const Rule& rule : fw.rules) {
    if (rule.in_force(now)) table.add(rule);
  }
  return table;
}

void note_edits(fw::App& app) {
  if (!app.global<filter::Filter>().steers) return;  // a reader's own rules are set aside, not edited
  Compiled table = compiled_now(app);
  Firewall& fw = app.global<Firewall>();  // shown nowhere: no observer is told
  if (fw.mine == table) return;
  if (fw.mine) fw.pending.then(edits::between(*fw.mine, table));
  fw.mine = std::move(table);
}

fw::Result<std::string> table_now(fw::App& app) { return store::to_json(app.global<Firewall>().own(build_now(app))); }

Now build_now(fw::App& app) {
  Now now;
  now.network = app.global<Current>().key;
  if (now.network) {
    const auto& known = app.global<Networks>().map;
    auto it = known.find(*now.network);
    now.metered = it != known.end() && it->second.metered;
  }
  const Plan& plan = app.global<Plan>();
  const store::Log& log = app.global<store::Log>();
  auto [today, hour] = store::now();
  now.paid = !plan::free_hour(plan, hour);
  auto day = log.days.find(today);
  if (day != log.days.end()) now.day = &day->second;
  now.percent = plan_percent(plan, log);
  now.unix = platform::clock().wall();
  return now;
}

void push(fw::App& app) {
  drop_expired(app, platform::clock().wall());
  bool over = app.global<filter::Filter>().overruled();
  note_edits(app);
  put_edits(app);
  if (over) app.update_global<filter::Filter>([](filter::Filter& f, fw::App&) {
    f.theirs = false;
    f.notices.clear();
  });
}

std::pair<std::string, std::optional<uint64_t>> own_copy(fw::App& app) {
  const Firewall& fw = app.global<Firewall>();
  if (!fw.last_pushed.empty()) return {fw.last_pushed, fw.sent_names};
  auto table = table_now(app);
  uint64_t names = 0;
  for (const auto& l : fw.lists) names += l.domains;
  return {table ? *table : "", fw.sent_names ? fw.sent_names : names};
}

bool may_send(fw::App& app) {
  const auto& f = app.global<filter::Filter>();
  return f.steers && f.in_force && !f.overruled();
}

void push_unless_held(fw::App& app) {
  if (may_send(app)) push(app);
}

void take_in_force(fw::App& app, const filter::InForce& in_force) {
  bool reads = !app.global<filter::Filter>().steers;
  app.update_global<Firewall>([&](Firewall& fw, fw::App&) {
    fw.held = in_force.blocked;
    // Shown in place of a user's own rules, or back: not an edit of theirs.
    if (reads || fw.kept) fw.mine.reset();
    if (reads) {
      fw.show(in_force.rules);
    } else {
      fw.own_again();
    }
  });
  bool theirs = !reads && !in_force.yours && (in_force.table || in_force.uid) && !own_rules(app, in_force);
  app.update_global<filter::Filter>([&](filter::Filter& f, fw::App&) {
    f.theirs = theirs;
    if (!theirs) f.notices.clear();
  });
  if (!reads) send_stored_list(app, in_force);
  // Edits refused, or made while the link was down, go onto what is in force.
  if (may_send(app)) {
    push(app);
  } else {
    put_edits(app);
  }
  if (!reads) show_in_force(app);
}

void run(fw::App& app, const std::string& base) {
  app.bg().run([] { hosts::load(); });
  bool removed = false;
  edit_quietly(app, [&](Firewall& fw) { removed = fw.prune(); });
  if (removed) fetch_lists(app);
  tick(app, base);
}

}  // namespace rules
