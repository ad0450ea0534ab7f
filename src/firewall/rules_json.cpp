// "firewall.json", the rules table and the block list as JSON.
#include "firewall/rules.h"

namespace {

// Lets std::visit take one lambda per alternative of When::v, since each lambda's operator() joins
// a single overload set.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The strings come out in std::set order, ascending, so the same set always writes the same array.
void write_set(json::Writer& w, const std::set<std::string>& set) {
  w.begin_array();
  for (const auto& s : set) w.value(s);
  w.end_array();
}

// An array of strings; repeats collapse.
bool read_set(json::Reader& r, std::set<std::string>& set) {
  // Clearing first makes a read replace the set's contents rather than merge into them. On a
  // failed element, the set keeps what was read before it.
  set.clear();
  return r.array([&](size_t) {
    std::string s;
    if (!r.read(s)) return false;
    set.insert(std::move(s));
    return true;
  });
}

template <class T>
bool read_vector(json::Reader& r, std::vector<T>& out) {
  // Each element starts value-initialised and is filled by the read_json overload for T. One
  // failing element stops the array, and the whole read fails.
  out.clear();
  return r.array([&](size_t) {
    T item{};
    if (!read_json(r, item)) return false;
    out.push_back(std::move(item));
    return true;
  });
}

// After an object was read: every required key was seen.
bool require(json::Reader& r, bool read, std::initializer_list<bool> seen) {
  // A failed object read is passed on as is, with no second message. Otherwise, the first unseen
  // required key fails with "missing key".
  if (!read) return false;
  for (bool s : seen)
    if (!s) return r.fail("missing key");
  return true;
}

// A condition without payload, by name; none for another name.
std::optional<When> bare(std::string_view name) {
  // These are the conditions without a payload, used both for the string form and for the key of
  // the object form.
  if (name == "Always") return When{When::Always{}};
  if (name == "Metered") return When{When::Metered{}};
  if (name == "PaidHours") return When{When::PaidHours{}};
  return std::nullopt;
}

}  // namespace

void write_json(json::Writer& w, const When& when) {
  std::visit(Overloaded{
                 [&](const When::Always&) { w.value("Always"); },
                 [&](const When::Network& n) {
                   w.begin_object();
                   w.field("Network", n.key);
                   w.end_object();
                 },
                 [&](const When::Metered&) { w.value("Metered"); },
                 [&](const When::PaidHours&) { w.value("PaidHours"); },
                 [&](const When::OverToday& o) {
                   w.begin_object();
                   w.field("OverToday", o.bytes);
                   w.end_object();
                 },
                 [&](const When::PlanOver& p) {
                   w.begin_object();
                   w.field("PlanOver", p.percent);
                   w.end_object();
                 },
             },
             when.v);
}

bool read_json(json::Reader& r, When& when) {
  // Two forms are accepted: a bare string such as "Metered", or an object with exactly one key
  // such as {"Metered": null} or {"Network": "k"}. Payload conditions exist only in the object
  // form.
  if (r.peek() == '"') {
    std::string name;
    if (!r.read(name)) return false;
    auto b = bare(name);
    if (!b) return r.fail("unknown condition \"" + name + "\"");
    when = *b;
    return true;
  }
  size_t keys = 0;
  bool read = r.object([&](std::string_view k) {
    // The count fails on the second key, so {"Metered": null, "Always": null} is refused rather
    // than the last key winning.
    if (++keys > 1) return r.fail("a condition has one key");
    if (auto b = bare(k)) {
      when = *b;
      // In the object form, a payload-less condition must carry null; skip then consumes that
      // null.
      if (!r.peek_null()) return r.fail("a condition without payload takes null");
      return r.skip();
    }
    if (k == "Network") {
      When::Network n;
      if (!r.read(n.key)) return false;
      when.v = std::move(n);
      return true;
    }
    if (k == "OverToday") {
      When::OverToday o;
      if (!r.read(o.bytes)) return false;
      when.v = o;
      return true;
    }
    if (k == "PlanOver") {
      When::PlanOver p;
      if (!r.read(p.percent)) return false;
      when.v = p;
      return true;
    }
    return r.fail("unknown condition \"" + std::string(k) + "\"");
  });
  // An empty object {} passes r.object with keys at 0 and fails here.
  return read && (keys == 1 || r.fail("a condition has one key"));
}

void write_json(json::Writer& w, const Rule& rule) {
  w.begin_object();
  w.field("app", rule.app);
  w.field("host", rule.host);
  w.field("allow", rule.allow);
  w.key("when");
  write_json(w, rule.when);
  w.field("until", rule.until);
  w.end_object();
}

bool read_json(json::Reader& r, Rule& rule) {
  // Resetting means an absent "host" or "until" keeps its default, not a value left from an
  // earlier read. Unknown keys are skipped.
  rule = Rule{};
  bool app = false, allow = false, when = false;
  bool read = r.object([&](std::string_view k) {
    // The assignment records that the key was seen only when its value read; a false result also
    // ends the object read.
    if (k == "app") return app = r.read(rule.app);
    if (k == "host") return r.read(rule.host);
    if (k == "allow") return allow = r.read(rule.allow);
    if (k == "when") return when = read_json(r, rule.when);
    if (k == "until") return r.read(rule.until);
    return r.skip();
  });
  return require(r, read, {app, allow, when});
}

void write_json(json::Writer& w, const List& list) {
  w.begin_object();
  w.field("url", list.url);
  w.field("domains", list.domains);
  w.field("updated", list.updated);
  w.field("own", list.own);
  w.end_object();
}

bool read_json(json::Reader& r, List& list) {
  // Only url, domains and updated are required, and "own" is optional. The failed field is neither
  // written nor read, so after a load it holds the List{} default.
  list = List{};
  bool url = false, domains = false, updated = false;
  bool read = r.object([&](std::string_view k) {
    if (k == "url") return url = r.read(list.url);
    if (k == "domains") return domains = r.read(list.domains);
    if (k == "updated") return updated = r.read(list.updated);
    if (k == "own") return r.read(list.own);
    return r.skip();
  });
  return require(r, read, {url, domains, updated});
}

void write_json(json::Writer& w, const Preset& preset) {
  w.begin_object();
  w.field("name", preset.name);
  w.field("url", preset.url);
  w.field("group", preset.group);
  w.end_object();
}

bool read_json(json::Reader& r, Preset& preset) {
  // Here name and url are required, and group is optional.
  preset = Preset{};
  bool name = false, url = false;
  bool read = r.object([&](std::string_view k) {
    if (k == "name") return name = r.read(preset.name);
    if (k == "url") return url = r.read(preset.url);
    if (k == "group") return r.read(preset.group);
    return r.skip();
  });
  return require(r, read, {name, url});
}

void write_json(json::Writer& w, const Firewall& fw) {
  w.begin_object();
  w.key("rules");
  w.begin_array();
  // When kept holds a value, those rules are written in place of rules. A rule with elsewhere set
  // is left out either way.
  for (const auto& rule : fw.kept.value_or(fw.rules))
    if (!rule.elsewhere) write_json(w, rule);
  w.end_array();
  w.key("ask_known");
  // Null and an empty array differ: null reads back as no set at all, and [] reads back as an
  // empty set.
  if (fw.ask_known) {
    write_set(w, *fw.ask_known);
  } else {
    w.null();
  }
  w.key("lists");
  w.begin_array();
  for (const auto& list : fw.lists) write_json(w, list);
  w.end_array();
  w.key("catalog");
  w.begin_array();
  for (const auto& preset : fw.catalog) write_json(w, preset);
  w.end_array();
  w.key("gray");
  write_set(w, fw.gray);
  w.field("catalog_updated", fw.catalog_updated);
  w.end_object();
}

bool read_json(json::Reader& r, Firewall& fw) {
  // Every key is optional: a missing one keeps its Firewall{} default, and unknown keys are
  // skipped. A failing value still fails the whole read.
  fw = Firewall{};
  return r.object([&](std::string_view k) {
    if (k == "rules") return read_vector(r, fw.rules);
    if (k == "ask_known") {
      // Null resets ask_known; any other value emplaces a set and must be an array of strings.
      if (r.peek_null()) {
        fw.ask_known.reset();
        return r.skip();
      }
      fw.ask_known.emplace();
      return read_set(r, *fw.ask_known);
    }
    if (k == "lists") return read_vector(r, fw.lists);
    if (k == "catalog") return read_vector(r, fw.catalog);
    if (k == "gray") return read_set(r, fw.gray);
    if (k == "catalog_updated") return r.read(fw.catalog_updated);
    return r.skip();
  });
}

// The "any" key appears only when entry.any holds a value, while "hosts" is always an object,
// possibly empty. known and lists are omitted when they hold no value, and gray when empty, so
// reading back leaves them at the Compiled{} defaults.
void write_json(json::Writer& w, const Compiled& table) {
  w.begin_object();
  w.key("apps");
  w.begin_object();
  for (const auto& [app, entry] : table.apps) {
    w.key(app);
    w.begin_object();
    if (entry.any) w.field("any", *entry.any);
    w.key("hosts");
    w.begin_object();
    for (const auto& [host, allow] : entry.hosts) w.field(host, allow);
    w.end_object();
    w.end_object();
  }
  w.end_object();
  if (table.known) {
    w.key("known");
    write_set(w, *table.known);
  }
  if (!table.gray.empty()) {
    w.key("gray");
    write_set(w, table.gray);
  }
  if (table.lists) {
    w.key("lists");
    write_set(w, *table.lists);
  }
  w.end_object();
}

namespace rules {

// The text must be an object whose "graylist" is an array of strings; other keys are skipped. Any
// failure gives none, and repeated names collapse into one.
std::optional<std::set<std::string>> parse_lulu(std::string_view text) {
  std::set<std::string> gray;
  bool seen = false;
  auto parsed = json::parse(text, [&](json::Reader& r) {
    bool read = r.object([&](std::string_view k) {
      if (k == "graylist") return seen = read_set(r, gray);
      return r.skip();
    });
    return require(r, read, {seen});
  });
  if (!parsed) return std::nullopt;
  return gray;
}

}  // namespace rules

bool read_json(json::Reader& r, Compiled& table) {
  table = Compiled{};
  return r.object([&](std::string_view k) {
    // emplace gives known a value even for "known": [], so an empty array reads back differently
    // from an absent key.
    if (k == "known") return read_set(r, table.known.emplace());
    if (k == "gray") return read_set(r, table.gray);
    if (k == "lists") return read_set(r, table.lists.emplace());
    if (k != "apps") return r.skip();
    return r.map([&](std::string_view app) {
      // operator[] finds or creates the entry, so an app named twice merges into one entry. A
      // repeated host overwrites the earlier allow value.
      AppRules& entry = table.apps[std::string(app)];
      return r.object([&](std::string_view field) {
        if (field == "any") return r.read(entry.any);
        if (field != "hosts") return r.skip();
        return r.map([&](std::string_view host) { return r.read(entry.hosts[std::string(host)]); });
      });
    });
  });
}
