/*
 * Reads the rules in force out of the filter's table text, keeps track of who last changed them,
 * and turns the difference between two rule lists into short text for notices. `table_rules`
 * parses the table's apps into flat rules. `heard` carries the previous author over to a report
 * that lacks one. `changes` walks two rule maps in key order to list additions, removals and
 * turns, and `describe` joins these after a block-list count, capped at `shown` items.
 */
#include "firewall/in_force.h"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace filter {

namespace {

using Slot = std::pair<std::string, std::optional<std::string>>;  // app, host

std::map<Slot, bool> by_slot(const std::vector<InForce::Rule>& rules) {
  std::map<Slot, bool> out;
  // When a slot appears twice, the later rule wins.
  for (const auto& r : rules) out[{r.app, r.host}] = r.allow;
  return out;
}

std::string verdict(bool allow) { return allow ? "Allow" : "Block"; }

// "curl", or "ads.example for curl".
std::string subject(const InForce::Rule& r) { return r.host ? fmt::format("{} for {}", *r.host, r.app) : r.app; }

std::string said(const RuleChange& c) {
  switch (c.kind) {
    case RuleChange::Kind::added:
      return fmt::format("added {} {}", verdict(c.rule.allow), subject(c.rule));
    case RuleChange::Kind::removed:
      return fmt::format("removed {} {}", verdict(c.rule.allow), subject(c.rule));
    case RuleChange::Kind::turned:
      break;
  }
  // A turned change carries the new verdict.
  return fmt::format("turned {} to {}", subject(c.rule), verdict(c.rule.allow));
}

}  // namespace

InForce heard(const std::optional<InForce>& before, InForce told) {
  // Only a report without a uid that repeats the earlier rules and blocked count takes the earlier
  // author, for example a restarted filter saying the same thing. Any other report is returned as
  // told.
  if (told.uid || !before || !before->uid || before->rules != told.rules || before->blocked != told.blocked) return told;
  told.uid = before->uid;
  told.user = before->user;
  told.at = before->at;
  told.yours = before->yours;
  return told;
}

bool read_table(json::Reader& r, std::vector<InForce::Rule>& out) {
  // A null table yields no rules, and the value is skipped.
  if (r.peek_null()) return r.skip();
  return r.object([&](std::string_view k) {
    // Only `apps` is read. Within each app, `any` is the app-wide rule and `hosts` maps each host
    // to its verdict; other fields are skipped.
    if (k != "apps") return r.skip();
    return r.map([&](std::string_view app) {
      std::string name(app);
      return r.object([&](std::string_view field) {
        if (field == "any") {
          bool allow = false;
          if (!r.read(allow)) return false;
          out.push_back({name, std::nullopt, allow});
          return true;
        }
        if (field != "hosts") return r.skip();
        return r.map([&](std::string_view host) {
          std::string h(host);
          bool allow = false;
          if (!r.read(allow)) return false;
          out.push_back({name, std::move(h), allow});
          return true;
        });
      });
    });
  });
}

std::vector<InForce::Rule> table_rules(std::string_view table) {
  std::vector<InForce::Rule> out;
  // An empty text or a failed parse gives no rules at all, even those read before the failure.
  if (table.empty() || !json::parse(table, [&](json::Reader& r) { return read_table(r, out); })) return {};
  return out;
}

std::vector<RuleChange> changes(const std::vector<InForce::Rule>& before, const std::vector<InForce::Rule>& after) {
  auto was = by_slot(before), now = by_slot(after);
  std::vector<RuleChange> out;
  auto rule = [](const Slot& s, bool allow) { return InForce::Rule{s.first, s.second, allow}; };
  auto b = was.begin();
  auto a = now.begin();
  // A merge over two sorted maps. A key only in `was` is removed, a key only in `now` is added,
  // and a key in both with a different verdict is turned. For example, {curl:Block} against
  // {curl:Allow, wget:Block} gives "turned curl to Allow" and "added Block wget".
  while (b != was.end() || a != now.end()) {
    if (a == now.end() || (b != was.end() && b->first < a->first)) {
      out.push_back({RuleChange::Kind::removed, rule(b->first, b->second)});
      ++b;
    } else if (b == was.end() || a->first < b->first) {
      out.push_back({RuleChange::Kind::added, rule(a->first, a->second)});
      ++a;
    } else {
      if (a->second != b->second) out.push_back({RuleChange::Kind::turned, rule(a->first, a->second)});
      ++a, ++b;
    }
  }
  return out;
}

std::string describe(const std::vector<RuleChange>& changes, const InForce& in_force,
                     std::optional<uint64_t> sent_names, size_t shown) {
  std::vector<std::string> parts;
  // A missing `sent_names` counts as 0. The block-list part, when present, comes first.
  if (in_force.blocked != sent_names.value_or(0))
    parts.push_back(fmt::format("blocklist now {} domain{}", in_force.blocked, in_force.blocked == 1 ? "" : "s"));
  for (const auto& c : changes) parts.push_back(said(c));
  std::string out;
  size_t n = std::min(shown, parts.size());
  for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + parts[i];
  // For example, 7 parts with `shown` of 5 gives the first five, then " and 2 more".
  if (parts.size() > n) out += fmt::format(" and {} more", parts.size() - n);
  return out;
}

}  // namespace filter
