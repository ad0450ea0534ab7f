#include "extension/filter.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "extension/events.h"

namespace PurlowFilter {

bool sees(const Viewer& viewer, uid_t uid, const UserRanges& users) {
  if (viewer.uid == uid) return true;
  bool a_user = std::any_of(users.begin(), users.end(), [&](const auto& r) { return uid >= r.first && uid <= r.second; });
  return viewer.steers && !a_user;
}

size_t KeyHash::operator()(const KeyView& k) const {
  size_t a = std::hash<std::string_view>{}(k.app) ^ k.uid, h = std::hash<std::string_view>{}(k.host);
  return a ^ (h + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

Filter::Filter(Folder& folder, fw::Foreground& loop, CodeIdentity& identity, std::vector<std::string> resolvers)
    : folder_(folder),
      loop_(loop),
      identity_(identity),
      policy_(std::make_shared<const Policy>(Policy{std::make_shared<const Rules>(), std::make_shared<const Blocklist>()})),
      resolvers_(std::move(resolvers)) {}

Filter::~Filter() {
  if (pins_posted_) store_pins();
}

std::shared_ptr<const Filter::Policy> Filter::publish(std::shared_ptr<const Rules> rules,
                                                      std::shared_ptr<const Blocklist> blocked) {
  auto old = policy_.exchange(std::make_shared<const Policy>(Policy{std::move(rules), std::move(blocked)}));
  renew();
  return old;
}

void Filter::renew() {
  std::lock_guard lock(epoch_lock_);
  uint64_t epoch = ++epoch_;
  if (auto p = provider_.lock()) p->newEpoch(epoch);
}

void Filter::regenerate() {
  ++generation_;
  tell_generation();
}

// The latest, whoever changed it: the last to tell it tells the newest.
void Filter::tell_generation() {
  std::lock_guard lock(epoch_lock_);
  if (auto p = provider_.lock()) p->newGeneration(generation_.load());
}

void Filter::store_pins_soon() {
  fw::Duration now = loop_.clock().monotonic(), due = pins_written_.value_or(now) + fw::seconds(kPinsEvery);
  if (!pins_written_ || now >= due) return store_pins();
  loop_.after(due - now, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->store_pins();
  });
}

void Filter::store_pins() {
  std::string text;
  uint64_t version = 0;
  {
    std::lock_guard lock(sources_lock_);
    pins_posted_ = false;
    text = pins_json(pins_.signers());
    version = next_version();
  }
  pins_written_ = loop_.clock().monotonic();
  (void)folder_.write(kPinsFile, text, version);
}

void Filter::start(std::weak_ptr<Provider> provider) {
  provider_ = std::move(provider);
  identity_.when_ready([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->identified();
  });
  bool setting_lost = false;
  {
    // No other thread reaches the object yet; the lock is taken for form.
    std::lock_guard lock(lock_);
    auto rules = folder_.load<Rules>(kRulesFile, Rules::decode);
    auto list = stored_blocklist();
    auto stored = policy_.load();
    publish(rules ? std::make_shared<const Rules>(std::move(*rules)) : stored->rules,
            list ? std::make_shared<const Blocklist>(std::move(*list)) : stored->blocked);
    std::lock_guard pinning(sources_lock_);
    if (auto pins = folder_.load<TextMap<std::string>>(kPinsFile, read_pins)) pins_ = Pins::from(*pins);
    // Only a setting that says off turns filtering off: a file that is there
    // but unreadable may have said on, and failing open is the worse fault.
    auto setting = folder_.load<bool>(kEnabledFile, read_setting, &setting_lost);
    enabled_ = setting.value_or(setting_lost);
  }
  // Stored again, so that the next start does not find the file missing.
  if (setting_lost) (void)folder_.write(kEnabledFile, "true", next_version());
  if (auto p = provider_.lock()) p->apply(enabled());
  ticks_from_ = loop_.clock().monotonic();
}

std::optional<Blocklist> Filter::stored_blocklist() {
  auto file = folder_.open(kBlocklistFile);
  if (!file) return converted_blocklist();
  auto list = *file ? Blocklist::open(**file) : fw::Result<Blocklist>(file->error());
  if (*file) ::close(**file);
  if (!list) {
    folder_.set_aside(kBlocklistFile, list.error().message);
    return std::nullopt;
  }
  return std::move(*list);
}

// Read in pieces, as a pushed list is taken: the text is never held whole.
std::optional<Blocklist> Filter::converted_blocklist() {
  BlocklistDecoder decoder;
  if (!folder_.feed(kJsonBlocklistFile, [&](std::string_view piece) { return decoder.feed(piece); }).value_or(false))
    return std::nullopt;
  auto runs = decoder.finish();
  if (!runs) {
    folder_.set_aside(kJsonBlocklistFile, "it does not decode");
    return std::nullopt;
  }
  auto list = store_blocklist(std::move(*runs));
  if (!list) {
    std::fprintf(stderr, "Purlow filter: the stored block list could not be stored again (%s)\n", list.error().message.c_str());
    return std::nullopt;
  }
  (void)folder_.remove(kJsonBlocklistFile);
  return std::move(*list);
}

fw::Result<Blocklist> Filter::store_blocklist(Blocklist::Runs runs) {
  auto draft = folder_.draft(kBlocklistFile);
  auto fd = draft.fd();
  if (!fd) return fd.error();
  auto list = Blocklist::written(std::move(runs), *fd);
  if (!list) return list.error();
  if (auto committed = draft.commit(next_version()); !committed) return committed.error();
  return list;
}

// A tick with nothing gathered and no flow held would do nothing: the idle
// filter does not wake for it. Ticks keep to the grid they had from the start.
void Filter::wake_tick() {
  if (std::exchange(tick_due_, true)) return;
  loop_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->schedule_tick();
  });
}

// News gathered from now on wakes the tick again.
bool Filter::tick_again() {
  std::lock_guard lock(lock_);
  return tick_due_ = !held_.empty() || !flows_.empty() || !blocks_.empty() || !asks_.empty() || !questions_.empty();
}

void Filter::schedule_tick() {
  fw::Duration now = loop_.clock().monotonic(), every = fw::seconds(kTick);
  fw::Duration next = ticks_from_ + ((now - ticks_from_) / every + 1) * every;
  loop_.after(next - now, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->tick();
    if (self->tick_again()) self->schedule_tick();
  });
}

void Filter::accept(std::shared_ptr<Client> client, Viewer viewer) {
  std::lock_guard lock(lock_);
  clients_.push_back({std::move(client), viewer});
}

void Filter::invalidated(const Client* client) {
  std::vector<std::pair<FlowId, Verdict>> let_through;
  {
    std::lock_guard lock(lock_);
    auto gone = std::find_if(clients_.begin(), clients_.end(), [&](const Member& m) { return m.client.get() == client; });
    if (gone == clients_.end()) return;
    clients_.erase(gone);
    // Flows no one left can answer for go on as if no app were connected.
    std::vector<Held> still;
    for (Held& h : held_) {
      if (answerable(h.uid)) still.push_back(std::move(h));
      else let_through.emplace_back(h.flow, Verdict::allow);
    }
    held_ = std::move(still);
    // No client left to tell they ended.
    std::erase_if(questions_, [&](const Key& q) { return !answerable(q.uid); });
  }
  resume(let_through);
}

bool Filter::answerable(uid_t uid) const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [&](const Member& m) { return m.viewer.steers && sees(m.viewer, uid, users_); });
}

void Filter::resume(const std::vector<std::pair<FlowId, Verdict>>& flows) {
  if (flows.empty()) return;
  auto provider = provider_.lock();
  if (!provider) return;
  for (const auto& [flow, verdict] : flows) provider->resume(flow, verdict);
}

bool Filter::setRules(std::string_view bytes) {
  auto rules = Rules::decode(bytes);
  if (!rules) {
    std::fprintf(stderr, "Purlow filter: rules it can't read; keeping the last ones\n");
    return false;
  }
  std::lock_guard order(updates_);
  (void)folder_.write(kRulesFile, bytes, next_version());
  auto fresh = std::make_shared<const Rules>(std::move(*rules));
  std::vector<std::pair<FlowId, Verdict>> decided;
  std::shared_ptr<const Policy> old;
  {
    std::lock_guard lock(lock_);
    old = publish(fresh, policy_.load()->blocked);
    // Flows held under the old rules are decided again: a flow deciding now
    // sees the new policy when it takes the lock, and decides again itself.
    std::vector<Held> still;
    for (Held& h : held_) {
      switch (decide_names(*fresh, *old->blocked, h.app, h.names, h.ip, h.apple).decision) {  // the block list stays
        case Decision::ask:
          still.push_back(std::move(h));
          break;
        case Decision::deny:
          decided.emplace_back(h.flow, Verdict::drop);
          break;
        case Decision::allow:
          decided.emplace_back(h.flow, track(h.flow, h.uid, std::move(h.app), std::move(h.host)));
          break;
      }
    }
    held_ = std::move(still);
  }
  resume(decided);
  return true;
}

void Filter::setBlocklist(std::string_view bytes) {
  auto push = blocklist_push();
  push->feed(bytes);
  setBlocklist(std::move(push));
}

bool Filter::setBlocklist(std::unique_ptr<BlocklistPush> push) {
  auto runs = push->decoder_.finish();
  // What the decoder held goes back before the runs are merged: the
  // allocator would keep it through the peak of taking the list.
  push.reset();
  malloc_trim(0);
  if (!runs) return false;
  std::lock_guard order(updates_);
  auto list = store_blocklist(std::move(*runs));
  if (!list) {
    std::fprintf(stderr, "Purlow filter: a block list that could not be stored (%s); keeping the last one\n",
                 list.error().message.c_str());
    return false;
  }
  auto fresh = std::make_shared<const Blocklist>(std::move(*list));
  std::shared_ptr<const Policy> old;
  {
    std::lock_guard lock(lock_);
    old = publish(policy_.load()->rules, std::move(fresh));
  }
  // The old list is freed outside the lock: here, or by the last thread still
  // deciding against it. The pages of what taking a list used, and of the
  // old list, go back to the system: the allocator would keep them.
  old.reset();
  malloc_trim(0);
  return true;
}

fw::Result<void> Filter::enable(bool on) {
  std::lock_guard order(updates_);
  auto written = folder_.write(kEnabledFile, on ? "true" : "false", next_version());
  if (!written) return written;
  {
    std::lock_guard lock(lock_);
    enabled_ = on;
  }
  if (auto p = provider_.lock()) p->apply(on);
  return {};
}

bool Filter::enabled() const {
  std::lock_guard lock(lock_);
  return enabled_;
}

Filter::Flushed Filter::flush() {
  Flushed out;
  fw::Duration now = loop_.clock().monotonic();
  std::vector<Held> still;
  for (Held& h : held_) {
    if (now - h.since > fw::seconds(kHold)) {
      out.drops.push_back(h.flow);
      ++blocks_[Key{h.uid, std::move(h.app), std::move(h.host)}];
    } else {
      still.push_back(std::move(h));
    }
  }
  held_ = std::move(still);
  std::vector<Key> ended = ended_questions();
  for (const Member& m : clients_)
    if (auto text = event_for(m.viewer, ended)) out.events.emplace_back(m.client, std::move(*text));
  flows_.clear();
  blocks_.clear();
  questions_.insert(questions_.end(), asks_.begin(), asks_.end());
  asks_.clear();
  return out;
}

// A question ends with the last flow held for it, however that went: given
// up, decided by new rules, or let through when no one can answer.
std::vector<Key> Filter::ended_questions() {
  std::vector<Key> ended;
  std::erase_if(questions_, [&](const Key& q) {
    auto for_it = [&](const Held& h) { return h.uid == q.uid && h.app == q.app; };
    bool held = std::any_of(held_.begin(), held_.end(), for_it);
    if (!held) ended.push_back(q);
    return !held;
  });
  return ended;
}

std::optional<std::string> Filter::event_for(const Viewer& viewer, const std::vector<Key>& ended) const {
  Counts counts;
  std::vector<Key> asks, over;
  // The app asks once per app: its question stays while a flow of that name it sees is held.
  for (const Key& k : ended) {
    auto still_asked = [&](const Held& h) { return h.app == k.app && sees(viewer, h.uid, users_); };
    if (viewer.steers && sees(viewer, k.uid, users_) && std::none_of(held_.begin(), held_.end(), still_asked))
      over.push_back(k);
  }
  for (const auto& [k, v] : flows_)
    if (sees(viewer, k.uid, users_)) counts.flows.emplace_back(&k, v);
  for (const auto& [k, v] : blocks_)
    if (sees(viewer, k.uid, users_)) counts.blocked.emplace_back(&k, v);
  for (const Key& k : asks_)
    if (viewer.steers && sees(viewer, k.uid, users_)) asks.push_back(k);
  if (counts.flows.empty() && counts.blocked.empty() && asks.empty() && over.empty()) return std::nullopt;
  counts.ask = &asks;
  counts.ended = &over;
  return event_json(counts);
}

void Filter::tick() {
  Flushed flushed;
  {
    std::lock_guard lock(lock_);
    flushed = flush();  // holds the clients: a connection may end while its event is sent
  }
  std::vector<std::pair<FlowId, Verdict>> drops;
  for (FlowId f : flushed.drops) drops.emplace_back(f, Verdict::drop);
  resume(drops);
  for (const auto& [client, text] : flushed.events) client->events(text);
}

size_t Filter::held_count() const {
  std::lock_guard lock(lock_);
  return held_.size();
}

size_t Filter::open_count() const {
  std::lock_guard lock(lock_);
  return open_.size();
}

size_t Filter::names_count() const {
  std::lock_guard lock(names_lock_);
  return names_.size();
}

size_t Filter::sources_count() const {
  std::lock_guard lock(sources_lock_);
  return sources_.size();
}

std::vector<std::string> Filter::names_of(const std::string& ip) {
  std::lock_guard lock(names_lock_);
  return names_.of(ip, loop_.clock().monotonic());
}

TextMap<std::string> Filter::pins() const {
  std::lock_guard lock(sources_lock_);
  return pins_.signers();
}

}  // namespace PurlowFilter
