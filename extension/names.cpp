/*
 * Maps each address to the names DNS gave it, each with its expiry. `give` adds or extends names
 * and then evicts, `take` removes names, and `of` returns the live names after dropping expired
 * ones. `count_` is the number of names over all entries. Each entry's address sits in the recency
 * list that `guarded` picks, and `use` moves it to the front.
 */
#include "extension/names.h"

#include <algorithm>

namespace PurlowFilter {

void Names::use(Entry& e) {
  auto& list = order(e);
  // Splicing moves the node within its own list, so `e.used` still points at it.
  list.splice(list.begin(), list, e.used);
}

void Names::drop_expired(Entry& e, fw::Duration now) {
  size_t before = e.names.size();
  std::erase_if(e.names, [&](const Given& g) { return g.until <= now; });
  // `count_` drops by exactly the names erased, so `size()` stays the sum over entries.
  count_ -= before - e.names.size();
}

void Names::erase(TextMap<Entry>::iterator it) {
  count_ -= it->second.names.size();
  order(it->second).erase(it->second.used);
  table_.erase(it);
}

bool Names::give(const std::string& address, const std::vector<std::string>& names, fw::Duration until, bool guarded,
                 fw::Duration now) {
  auto [it, added] = table_.try_emplace(address);
  Entry& e = it->second;
  if (added) {
    e.guarded = guarded;
    e.used = order(e).insert(order(e).begin(), address);
  } else if (guarded && !e.guarded) {
    // A guarded entry never moves back to the unguarded list.
    lru_[1].splice(lru_[1].begin(), lru_[0], e.used);
    e.guarded = true;
  }
  use(e);
  drop_expired(e, now);
  bool fresh = false;
  // Walking backwards and inserting each name at the front leaves the names in the given order:
  // given {a, b}, b goes in, then a, giving [a, b, …older].
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    auto had = std::find_if(e.names.begin(), e.names.end(), [&](const Given& g) { return g.name == *name; });
    Given given{*name, until};
    if (had != e.names.end()) {
      given.until = std::max(had->until, until);  // a shorter lifetime does not cut a name short
      e.names.erase(had);
    } else {
      fresh = true;
      ++count_;
    }
    e.names.insert(e.names.begin(), std::move(given));
  }
  evict(address);
  return fresh;
}

void Names::evict(const std::string& keeping) {
  while (count_ > capacity_) {
    // `keeping` was just used: the last of its list only when alone there.
    std::list<std::string>* from = nullptr;
    for (auto& list : lru_)
      if (!from && !list.empty() && list.back() != keeping) from = &list;
    // The unguarded list is searched first, so guarded addresses go only once it is empty or holds
    // only `keeping`.
    if (from) {
      erase(table_.find(from->back()));
      continue;
    }
    table_.find(keeping)->second.names.pop_back();  // alone over the bound: its oldest names go
    --count_;
  }
}

bool Names::take(std::string_view address, const std::vector<std::string>& names) {
  auto it = table_.find(address);
  if (it == table_.end()) return false;
  auto& given = it->second.names;
  size_t before = given.size();
  std::erase_if(given, [&](const Given& g) { return std::find(names.begin(), names.end(), g.name) != names.end(); });
  count_ -= before - given.size();
  bool took = given.size() != before;
  // An address left with no names is removed, so no entry stays empty.
  if (given.empty()) erase(it);
  return took;
}

std::vector<std::string> Names::of(std::string_view address, fw::Duration now) {
  std::vector<std::string> out;
  auto it = table_.find(address);
  if (it == table_.end()) return out;
  drop_expired(it->second, now);
  if (it->second.names.empty()) {
    erase(it);
    return out;
  }
  use(it->second);
  for (const Given& g : it->second.names) out.push_back(g.name);
  return out;
}

}  // namespace PurlowFilter
