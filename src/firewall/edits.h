// A user's own edits of the rules table, as they go to the filter program:
// never a whole copy, but what changed in this user's table, put onto the
// rules in force at the time it goes, so a newer change made elsewhere stays.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Compiled;

namespace edits {

// A value before and after an edit.
template <class T>
struct Change {
  T before;
  T after;
  bool operator==(const Change&) const = default;
};

// An app's rule for all its connections (no host) or for one host.
using Slot = std::pair<std::string, std::optional<std::string>>;
using Known = std::optional<std::set<std::string>>;  // present: asking about new apps is on
using Lists = std::optional<std::set<std::string>>;  // the block lists by address; none: not said

struct Edits {
  std::map<Slot, Change<std::optional<bool>>> rules;  // none: no rule in the slot
  std::optional<Change<Known>> known;
  std::optional<std::set<std::string>> gray;  // the catalog's graylist, as last downloaded
  std::optional<Change<Lists>> lists;

  bool empty() const { return rules.empty() && !known && !gray && !lists; }
  // Adds `later`, made after these: its values win, and a slot back where
  // it was before them drops out.
  void then(const Edits& later);
  bool operator==(const Edits&) const = default;
};

// What changed from `before` to `after`.
Edits between(const Compiled& before, const Compiled& after);

// `edits` put onto `in_force`, in place. An edit of a rule goes in where the
// rules in force hold what it changed, or already hold its result; where
// another change replaced that since, the newer change stays and the edit is
// named in what this returns ("Block curl", "no rule for ads.example for
// curl"). Asking about new apps is turned on or off as the edit turned it;
// the graylist is the one last downloaded. Block lists are joined and left
// one by one, the others in force staying; rules in force that say no lists
// (from before they did) take this user's.
std::vector<std::string> apply(const Edits& edits, Compiled& in_force);

}  // namespace edits
