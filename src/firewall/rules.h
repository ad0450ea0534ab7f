// The firewall record ("firewall.json"), its edits, the rules table the filter
// program reads, block lists and the catalog mirror.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "firewall/edits.h"
#include "firewall/filter.h"
#include "framework/app.h"
#include "framework/result.h"
#include "framework/json.h"
#include "networks/networks.h"
#include "usage/store.h"
#include "usage/store_log.h"

// The moment rule conditions are tested against; built afresh for every use.
struct Now {
  std::optional<std::string> network;  // the current network key
  bool metered = false;                // that network is marked metered
  bool paid = false;                   // the hour is outside the plan's free hours
  const store::Day* day = nullptr;     // today's record in the log, if any
  uint8_t percent = 0;                 // share of the plan's cap used, at most 255
  int64_t unix = 0;
};

// The condition under which a rule is in force.
struct When {
  struct Always {
    bool operator==(const Always&) const = default;
  };
  struct Network {
    std::string key;
    bool operator==(const Network&) const = default;
  };
  struct Metered {
    bool operator==(const Metered&) const = default;
  };
  struct PaidHours {
    bool operator==(const PaidHours&) const = default;
  };
  struct OverToday {
    uint64_t bytes = 0;
    bool operator==(const OverToday&) const = default;
  };
  struct PlanOver {
    uint8_t percent = 0;
    bool operator==(const PlanOver&) const = default;
  };
  std::variant<Always, Network, Metered, PaidHours, OverToday, PlanOver> v;

  bool operator==(const When&) const = default;

  // Whether the condition holds for `app` at `now`.
  bool holds(const std::string& app, const Now& now) const;
  // The display text, with the names of `networks`.
  std::string label(const Networks& networks) const;
};

struct Rule {
  std::string app;
  std::optional<std::string> host;  // none: the whole app
  bool allow = false;
  When when;
  std::optional<int64_t> until;  // Unix seconds; none: permanent
  // Run-time only, never saved: a rule in force that another window put
  // there, shown beside this user's own and changed like them, as an edit.
  bool elsewhere = false;
  // Run-time only: this user's rule, in force by its condition, whose place
  // another window has changed since; it stays theirs but is not in force.
  bool lifted = false;

  bool operator==(const Rule&) const = default;
  // Same app and host (an absent host equals only an absent host).
  bool covers(const std::string& a, const std::optional<std::string>& h) const { return app == a && host == h; }
  // Not expired, and its condition holds for its app.
  bool holds(const Now& now) const;
  // It holds, and the rules in force follow it.
  bool in_force(const Now& now) const { return !lifted && holds(now); }

  // A permanent deny rule.
  static Rule block(std::string app, std::optional<std::string> host, When when);
};

struct List {
  std::string url;
  uint64_t domains = 0;  // names in the copy the filter has: the last good download
  int64_t updated = 0;
  bool own = false;
  // Run-time only: when the last try to download it failed, 0 after a good
  // one. Its last good copy stands in meanwhile (none: it is left out).
  int64_t failed = 0;
  bool operator==(const List&) const = default;
};

struct Preset {
  std::string name;
  std::string url;
  std::string group;
  bool operator==(const Preset&) const = default;
};

// The compiled rules of one app.
struct AppRules {
  std::optional<bool> any;
  std::map<std::string, bool> hosts;
  bool operator==(const AppRules&) const = default;
};

// The rules table the filter program decides by.
struct Firewall;

struct Compiled {
  std::map<std::string, AppRules> apps;
  std::optional<std::set<std::string>> known;
  std::set<std::string> gray;
  // The machine's block lists, by address; none in a table from before it
  // said them. The filter program reads no lists here: this only says whose
  // names its block list holds, so that a change of them is an edit too.
  std::optional<std::set<std::string>> lists;

  // An empty table with the record's asking set, graylist and block lists.
  static Compiled of(const Firewall& fw);
  // Enters a rule in force; within one scope a deny beats an allow.
  void add(const Rule& rule);
  bool operator==(const Compiled&) const = default;
};

struct Firewall {
  std::vector<Rule> rules;
  std::optional<std::set<std::string>> ask_known;  // present: asking about new apps is on
  std::vector<List> lists;
  std::vector<Preset> catalog;
  std::set<std::string> gray;
  int64_t catalog_updated = 0;

  // Run-time only; never saved.
  // A reader's own rules, set aside while `rules` holds the rules in force
  // shown in their place; these are what is saved.
  std::optional<std::vector<Rule>> kept;
  // The table this user's own rules gave when last looked at (none before
  // the first look, and while a reader's rules are set aside): what changed
  // in it since is this user's edit.
  std::optional<Compiled> mine;
  // Edits made here that the filter program does not hold yet, and those of
  // them that went with the last table sent.
  edits::Edits pending, sending;
  // The version of the rules in force the last table sent was made from;
  // empty when none is on its way.
  std::string sent_from;
  std::string last_pushed;
  int64_t catalog_tried = 0;
  // Why the last catalog download failed; empty while one runs or after one
  // got through.
  std::string catalog_problem;
  bool fetching = false;
  bool refetch = false;
  // Start of the last run of the block-list downloads, so a failing list is
  // not downloaded again on every tick of the rules loop.
  int64_t lists_tried = 0;
  // The joined block list the filter program could not take, too large for
  // the link: its names and bytes. None once one got through; the filter keeps
  // the list it had meanwhile, and the Blocklists tab says why.
  struct Refused {
    uint64_t names = 0;
    uint64_t bytes = 0;
    bool operator==(const Refused&) const = default;
  };
  std::optional<Refused> refused;
  // Names in the block list the filter program last took; none before one
  // was sent in this run of the app.
  std::optional<uint64_t> held;
  // Names in the block list this app last sent, whatever is in force since.
  std::optional<uint64_t> sent_names;
  // A block list went to the filter program in this run.
  bool list_sent = false;
  // `lists` are the machine's, as the rules in force said them.
  bool lists_said = false;
  // The running downloads were asked for here: their list goes in even over
  // another window's change.
  bool fetch_made_here = false;

  // "firewall.json", or the defaults when it is missing or unreadable.
  static Firewall load();

  // Replaces every rule in the same slot (app, host, condition, whether it
  // expires), then appends `rule`.
  void add(Rule rule);
  // Removes every allow rule of the app and host.
  void toggle_allow(const std::string& app, const std::optional<std::string>& host);
  // Removes every deny rule of the app and host that is in force at `now`.
  void unblock(const std::string& app, const std::optional<std::string>& host, const Now& now);
  // Whether a deny rule of exactly this app and host is in force at `now`.
  bool holds_block(const std::string& app, const std::optional<std::string>& host, const Now& now) const;
  // Whether an allow rule of exactly this app and host exists, in force or not.
  bool allowed(const std::string& app, const std::optional<std::string>& host) const;
  // With a catalog: keeps only the own lists and those the catalog offers.
  // Returns whether a list was removed.
  bool prune();
  // Takes a downloaded catalog and graylist, then prunes.
  bool take_mirror(std::vector<Preset> presets, std::set<std::string> graylist, int64_t time);
  // Shows the rules in force in place of a reader's own, which are kept.
  void show(const std::vector<filter::InForce::Rule>& in_force);
  // A reader's own rules, kept while others were shown, back in place.
  void own_again();
  // Shows `shown`, the rules in force with this user's edits on their way on
  // top: this user's rules that hold at `now` but whose place `shown` gives
  // otherwise are lifted, and what else it holds is added as put there
  // elsewhere. This user's own rules stay as they are.
  void show_over(const Compiled& shown, const Now& now);
  // The table this user's own rules give at `now`, whatever is in force.
  Compiled own(const Now& now) const;
  // Takes the machine's block lists as `shown` (the lists in force with this
  // user's edits on top) says them: a list left elsewhere goes, one added
  // elsewhere comes (one's own unless the catalog offers it), and the rest
  // keep what this app knows of them. None: the rules in force say no lists.
  // A list added elsewhere counts as downloaded at `heard`.
  void show_lists(const std::optional<std::set<std::string>>& shown, int64_t heard);
  // "All", then each distinct non-empty group of the catalog in catalog order.
  std::vector<std::string> topics() const;

  // Whether the rules loop starts a catalog download at `now`.
  bool catalog_due(int64_t now) const;
  // Whether the rules loop starts a run of the block-list downloads at `now`.
  bool lists_due(int64_t now) const;
};

void write_json(json::Writer& w, const When& when);
bool read_json(json::Reader& r, When& when);
void write_json(json::Writer& w, const Rule& rule);
bool read_json(json::Reader& r, Rule& rule);
void write_json(json::Writer& w, const List& list);
bool read_json(json::Reader& r, List& list);
void write_json(json::Writer& w, const Preset& preset);
bool read_json(json::Reader& r, Preset& preset);
// The persisted fields only.
void write_json(json::Writer& w, const Firewall& fw);
bool read_json(json::Reader& r, Firewall& fw);

void write_json(json::Writer& w, const Compiled& table);
// A table as the filter program holds it; keys it does not know are skipped.
bool read_json(json::Reader& r, Compiled& table);

namespace rules {

// Takes what changed in this user's own table since it was last looked at
// into the edits still to go to the filter program.
void note_edits(fw::App& app);
// Applies `change` to the application-wide Firewall, saves "firewall.json"
// and notifies the observers (once the update ends). Does not push.
template <class F>
void edit_quietly(fw::App& app, F&& change) {
  note_edits(app);  // what the conditions changed before this edit
  app.update_global<Firewall>([&](Firewall& fw, fw::App&) {
    change(fw);
    store::save(store::file("firewall.json"), fw);
  });
}

// ---------------------------------------------------------------- conditions and edits

// The moment as the application-wide values give it: the current network,
// the hour against the plan's free hours, today's usage, the plan's use.
Now build_now(fw::App& app);
// Runs `f(Now)` with a fresh Now and returns its result.
template <class F>
decltype(auto) with_now(fw::App& app, F&& f) {
  return f(build_now(app));
}

// Stores `rule` (replacing the one in its slot), saves, pushes, and drops the
// app's pending questions.
void add(fw::App& app, Rule rule);
// A notification's answer for `name`: "allow", "block" or "block-here" stores
// an app-wide rule; any other identifier does nothing.
void act(fw::App& app, std::string_view action, const std::string& name);
// One click on the block (true) or allow side of an app's or host's switch;
// then saves, pushes, and drops the app's pending questions.
void toggle(fw::App& app, bool block, const std::string& name, const std::optional<std::string>& host);
// Asking about new apps: on, every known app and "Purlow" are exempt; off, nobody is asked.
void set_ask(fw::App& app, bool on);

// Drops expired rules, compiles the rules in force now and hands the table to
// the filter program when it differs from the last one sent; never a block
// list. A change made here does so at once; over rules in force that are not
// this app's, it sends its edits whatever it last sent, and then they are.
void push(fw::App& app);
// Whether what this app sends on its own (the loop, start-up, downloads) may
// go in: the filter said what it holds and no other window changed it since.
// Sent sooner, this copy could land over a change it never saw.
bool may_send(fw::App& app);
// `push`, when the app may send on its own.
void push_unless_held(fw::App& app);
// The table the record gives now, as the Firewall page shows it: the rules in
// force now, those put there elsewhere among them.
Compiled compiled_now(fw::App& app);
// The table this user's own rules give now, whatever is in force.
fw::Result<std::string> table_now(fw::App& app);
// This app's own copy: the table it last sent and the names of the block
// list it last sent; before it sent a table in this run, the table it would
// send now and its lists' names.
std::pair<std::string, std::optional<uint64_t>> own_copy(fw::App& app);
// What the filter says it holds: its block list's size is the one shown, and
// a user who only reads sees its rules in place of their own copy, which
// never goes in and stays theirs. For an administrator it is theirs (see
// `filter::Filter::theirs`) unless this app made it, the filter never had a
// table, or it is what this app's own copy holds; else this app's own copy
// goes in unless held.
void take_in_force(fw::App& app, const filter::InForce& in_force);
// Starts the firewall at start-up: the host tables, start-up pruning, then
// the 5-second rules loop. Nothing goes to the filter program before it says
// what it holds. Returns at once.
void run(fw::App& app, const std::string& base = build::CATALOG_URL);

// ---------------------------------------------------------------- block lists

// Whether an address is one the app downloads: http:// or https:// only.
bool is_http(std::string_view url);
// Downloads an http:// or https:// address with curl (at most 60 s and
// 64 MiB); none on any failure or for another scheme. Blocking.
std::optional<std::string> fetch(const std::string& url);
// The list text with its "!#include " files appended (one level deep).
std::string with_includes(const std::string& url, const std::string& text);
// The domain of every line that gives one, in order; duplicates stay.
std::vector<std::string> parse_list(std::string_view text);
// The joined block list's JSON text: the names in ascending byte order, each
// once, as a compact array of strings.
std::string blocklist_text(std::vector<std::string> names);
// Starts a run of downloads of every list, or marks one for after the
// running one. Its joined list goes in when it was asked for here
// (`made_here`), else only when the app may send on its own; held, it is
// only stored. Returns at once.
void fetch_lists(fw::App& app, bool made_here = false);
// Hands the joined block list to the filter program and counts its names
// into `Firewall::held`. When it cannot go (too large for the link) the
// filter keeps its previous list, the reason goes to standard error, the
// list's size into `Firewall::refused`, and false comes back.
bool send_blocklist(fw::App& app, const std::string& text);
// Where a list's last good download is kept (its names as a block-list JSON
// text), to stand in for it while it fails.
std::string good_copy(const std::string& url);

// ---------------------------------------------------------------- catalog mirror

// The presets of an "assets.json" text, in document order; never fails.
std::vector<Preset> parse_assets(std::string_view text);
// The graylist of a "lulu.json" text; none when it is not valid.
std::optional<std::set<std::string>> parse_lulu(std::string_view text);
// A successful download of the mirror.
struct Mirror {
  std::vector<Preset> presets;
  std::set<std::string> gray;
};
// Downloads and checks the four documents, then writes the two data files and
// installs the host naming tables; fails with why, in words for the user.
// Blocking.
fw::Result<Mirror> download_mirror(const std::string& base);
// Starts a catalog download in the background and notes the try; a failure
// lands in `Firewall::catalog_problem`. Returns at once.
void fetch_catalog(fw::App& app, const std::string& base = build::CATALOG_URL);
// Starts the catalog and block-list downloads that are due now.
void refresh_downloads(fw::App& app, const std::string& base = build::CATALOG_URL);

}  // namespace rules
