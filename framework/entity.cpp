/*
 * Keeps an entity's typed callbacks in shared state and runs those matching a type.
 */
#include "entity.h"

#include <algorithm>

namespace fw::detail {

Subscription EntityHooks::add(std::type_index type, std::function<void(const std::any&)> fn) {
  // Ids only grow, so the returned subscription removes exactly this entry.
  uint64_t id = state->next++;
  state->entries.push_back({id, type, std::move(fn)});
  return Subscription([weak = std::weak_ptr<State>(state), id] {
    auto s = weak.lock();
    if (!s) return;
    auto& list = s->entries;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; }), list.end());
  });
}

void EntityHooks::fire(std::type_index type, const std::any& payload) {
  // Copies: a handler may subscribe, unsubscribe or drop the entity.
  auto keep = state;
  std::vector<std::function<void(const std::any&)>> due;
  for (auto& e : keep->entries)
    if (e.type == type) due.push_back(e.fn);
  for (auto& f : due) f(payload);
}

}  // namespace fw::detail
