/*
 * Implements App's observer bookkeeping: updates queue their type, the outermost update flushes
 * the queue into each type's observers, watchers are posted when a type gains its first observer,
 * and window refreshers are called directly.
 */
#include "app.h"

namespace fw {

void App::changed(std::type_index t) {
  // A type is queued once however many updates touch it before the flush.
  if (std::find(pending_.begin(), pending_.end(), t) == pending_.end()) pending_.push_back(t);
}

void App::flush() {
  // Observers may update values again; those run in this same flush, each
  // type once per round, until nothing is left.
  if (flushing_) return;
  flushing_ = true;
  while (!pending_.empty()) {
    std::type_index t = pending_.front();
    pending_.erase(pending_.begin());
    auto it = observers_.find(t);
    if (it == observers_.end()) continue;
    auto list = it->second;  // an observer may subscribe or unsubscribe
    for (auto& [id, f] : list) (*f)(*this);
  }
  flushing_ = false;
}

Subscription App::subscribe(Observers& table, std::type_index type, std::function<void(App&)> f) {
  auto id = next_observer_++;
  table[type].push_back({id, std::make_shared<std::function<void(App&)>>(std::move(f))});
  std::weak_ptr<int> alive = alive_;
  return Subscription([this, &table, alive, id, type] {
    // A Subscription that outlives App finds the token expired and leaves the freed tables alone.
    if (alive.expired()) return;
    std::erase_if(table[type], [&](const auto& o) { return o.first == id; });
  });
}

void App::watched(std::type_index t) {
  auto it = watchers_.find(t);
  if (it == watchers_.end()) return;
  WeakApp weak_app = weak();
  for (const auto& [id, f] : it->second)
    fg_.post([weak_app, hook = std::weak_ptr(f)] {
      App* a = weak_app.get();
      if (auto f = hook.lock(); f && a) (*f)(*a);
    });
}

void App::refresh_windows() {
  // Copied so a refresher may register or unregister during the loop.
  auto list = refreshers_;
  for (auto& [id, f] : list) f();
}

Subscription App::on_refresh_windows(std::function<void()> f) {
  uint64_t id = next_observer_++;
  refreshers_.emplace_back(id, std::move(f));
  std::weak_ptr<int> alive = alive_;
  return Subscription([this, alive, id] {
    if (alive.expired()) return;
    std::erase_if(refreshers_, [&](const auto& r) { return r.first == id; });
  });
}

}  // namespace fw
