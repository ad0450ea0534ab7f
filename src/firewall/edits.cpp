/*
 * Works out a user's edits of the rules table and puts them onto whatever table is in force.
 * `between` flattens two compiled tables into maps keyed by slot and keeps each slot whose value
 * differs, with its value before and after. `then` merges a later batch into an earlier one, and
 * `apply` checks each rule edit against the value now in force, so an edit goes in only where its
 * slot still holds the value it started from, or already holds its result. The asking switch, the
 * graylist and the block lists are handled after the rule slots, each by its own rule.
 */
#include "firewall/edits.h"

#include <fmt/format.h>

#include "firewall/rules.h"

namespace edits {

namespace {

// Flattens a table into one map keyed by (app, host), with the app-wide rule under a host of none,
// so two tables can be compared slot by slot in key order.
std::map<Slot, bool> by_slot(const Compiled& table) {
  std::map<Slot, bool> out;
  for (const auto& [app, entry] : table.apps) {
    if (entry.any) out[{app, std::nullopt}] = *entry.any;
    for (const auto& [host, allow] : entry.hosts) out[{app, host}] = allow;
  }
  return out;
}

// The slot's value in the table. It is none when the app has no entry, no app-wide rule, or no
// rule for that host.
std::optional<bool> at(const Compiled& table, const Slot& slot) {
  auto entry = table.apps.find(slot.first);
  if (entry == table.apps.end()) return std::nullopt;
  if (!slot.second) return entry->second.any;
  auto host = entry->second.hosts.find(*slot.second);
  return host == entry->second.hosts.end() ? std::nullopt : std::optional<bool>(host->second);
}

// Writing none removes the rule. Because `table.apps[...]` creates the entry first, the final
// check drops an app left with no app-wide rule and no host rule, so an empty entry never stays in
// the table.
void put(Compiled& table, const Slot& slot, std::optional<bool> value) {
  AppRules& entry = table.apps[slot.first];
  if (!slot.second) {
    entry.any = value;
  } else if (value) {
    entry.hosts[*slot.second] = *value;
  } else {
    entry.hosts.erase(*slot.second);
  }
  if (!entry.any && entry.hosts.empty()) table.apps.erase(slot.first);
}

// "Block curl", "Allow ads.example for curl", "no rule for curl".
std::string named(const Slot& slot, std::optional<bool> value) {
  std::string subject = slot.second ? fmt::format("{} for {}", *slot.second, slot.first) : slot.first;
  if (!value) return "no rule for " + subject;
  return fmt::format("{} {}", *value ? "Allow" : "Block", subject);
}

// Whether an edit of a rule goes onto `now`, setting it; false when another
// change replaced what it changed.
bool applies(const Change<std::optional<bool>>& c, std::optional<bool>& now) {
  // Already at the edit's result, for example because another window made the same change: this
  // counts as applied, not as a clash.
  if (now == c.after) return true;
  // The slot has moved to a third value since the edit was made, so the newer value stays.
  if (now != c.before) return false;
  now = c.after;
  return true;
}

// A whole value changed again: from the first before to the last after.
template <class T>
void chain(std::optional<Change<T>>& first, const std::optional<Change<T>>& later) {
  if (!later) return;
  if (first) {
    first->after = later->after;
  } else {
    first = later;
  }
  // For example, known turned from none to {a} and then back to none cancels out and is dropped.
  if (first->before == first->after) first.reset();
}

}  // namespace

void Edits::then(const Edits& later) {
  for (const auto& [slot, c] : later.rules) {
    // `try_emplace` keeps the earlier `before` when the slot already has a change. So Block→Allow
    // followed by Allow→none merges to Block→none.
    auto [it, fresh] = rules.try_emplace(slot, c);
    if (!fresh) it->second.after = c.after;
    if (it->second.before == it->second.after) rules.erase(it);
  }
  chain(known, later.known);
  chain(lists, later.lists);
  // The graylist is a value, not a change: the last one downloaded wins.
  if (later.gray) gray = later.gray;
}

namespace {

// The lists joined and left from `before` to `after` put onto `in_force`.
void apply_lists(const Change<Lists>& c, Lists& in_force) {
  // Rules in force that name no lists take this user's whole set.
  if (!in_force) {
    in_force = c.after;
    return;
  }
  std::set<std::string> none;
  const auto& before = c.before ? *c.before : none;
  const auto& after = c.after ? *c.after : none;
  // Only the differences are applied. With before {a,b}, after {b,c} and in force {a,d}, a is
  // removed and c is added, giving {c,d}.
  for (const auto& url : before)
    if (!after.contains(url)) in_force->erase(url);
  for (const auto& url : after)
    if (!before.contains(url)) in_force->insert(url);
}

}  // namespace

Edits between(const Compiled& before, const Compiled& after) {
  Edits out;
  auto was = by_slot(before), now = by_slot(after);
  for (const auto& [slot, allow] : was)
    if (auto it = now.find(slot); it == now.end() || it->second != allow)
      out.rules[slot] = {allow, it == now.end() ? std::nullopt : std::optional<bool>(it->second)};
  for (const auto& [slot, allow] : now)
    if (!was.contains(slot)) out.rules[slot] = {std::nullopt, allow};
  if (before.known != after.known) out.known = Change<Known>{before.known, after.known};
  // The graylist carries only its new value.
  if (before.gray != after.gray) out.gray = after.gray;
  if (before.lists != after.lists) out.lists = Change<Lists>{before.lists, after.lists};
  return out;
}

std::vector<std::string> apply(const Edits& edits, Compiled& in_force) {
  std::vector<std::string> lapsed;
  for (const auto& [slot, c] : edits.rules) {
    std::optional<bool> now = at(in_force, slot);
    if (applies(c, now)) {
      put(in_force, slot, now);
    } else {
      lapsed.push_back(named(slot, c.after));
    }
  }
  // Asking is a switch: turned the way the edit turned it, it stays as it is.
  if (edits.known && edits.known->after.has_value() != in_force.known.has_value()) in_force.known = edits.known->after;
  if (edits.gray) in_force.gray = *edits.gray;
  if (edits.lists) apply_lists(*edits.lists, in_force.lists);
  return lapsed;
}

}  // namespace edits
