// The road of a flow: its source, its verdict, its byte counts, and the names
// learnt from DNS answers that give an address its host.
#include <netinet/in.h>

#include <algorithm>

#include "extension/dns.h"
#include "extension/events.h"
#include "extension/filter.h"
#include "framework/utf8.h"

namespace PurlowFilter {

namespace {

constexpr size_t kPeek = 4096;

// The host as decided and reported: lower case, no dots at either end.
std::string host_of(std::string_view name) {
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string h = fw::utf8_lossy(std::string(name));
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return h;
}

// The exemption flag: the platform maker's own programs, unless the graylist
// names them, are never asked about. A program the filter could not identify
// is not spared: anything could hide there.
bool exempt(const Source& s, const Rules& rules) { return s.apple && !(rules.gray && rules.gray->contains(s.id)); }

// The flow's remote address as the rules and the names know it.
std::string ip_of(const Flow& flow) { return canonicalIP(flow.remote->hostname).value_or(flow.remote->hostname); }

}  // namespace

Source Filter::source(const Flow& flow) {
  if (!flow.token) return Source::unknown();
  const std::string& token = *flow.token;
  {
    std::lock_guard lock(sources_lock_);
    if (auto it = sources_.find(token); it != sources_.end()) return it->second;
  }
  // Taken before the identity: a change of what programs are from here on
  // makes what is found now stale.
  uint64_t generation = generation_.load();
  // Slow: never under the lock. A user the kernel gave spares reading it.
  auto code = flow.uid ? identity_.program(token) : identity_.lookup(token);
  if (!code) return Source::unknown();
  if (flow.uid) code->uid = flow.uid;
  // The group the kernel saw as the process connected outweighs /proc's now.
  if (flow.egid && !identity_.app_group(*flow.egid)) code->ours = false;
  if (code->pending) {
    Source later;
    later.pending = true;
    return later;
  }
  std::string team = code->valid ? code->team : std::string();
  std::string signer = code->apple ? "apple" : team;
  std::string name = fw::utf8_lossy(appName(code->path));
  Source result;
  bool post = false, moved = false;
  {
    std::lock_guard lock(sources_lock_);
    uint64_t before = pins_.changes, moved_before = pins_.moved;
    result = Source{claim(name, signer, code->packaged_name, pins_), code->id, code->apple, false, code->ours};
    result.uid = code->uid.value_or(kNoUser);
    result.by_file = code->sealed && !code->ours;
    moved = pins_.moved != moved_before;
    result.generation = moved ? repinned(generation) : generation;
    if (sources_.size() >= kMaxSources) sources_.clear();
    sources_[token] = result;
    post = pins_.changes != before && !pins_posted_;
    pins_posted_ = pins_posted_ || post;
  }
  if (moved) tell_generation();
  // One write on the loop takes in every change to the pins until it runs.
  if (post) {
    loop_.post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->store_pins_soon();
    });
  }
  return result;
}

// A pin went or changed hands: a program that went by its name may be
// another app now.
// Where nothing else changed since `generation`, what was just found is the
// new generation's; otherwise it is stale already. `sources_lock_` held.
uint64_t Filter::repinned(uint64_t generation) {
  uint64_t expected = generation;
  if (generation_.compare_exchange_strong(expected, generation + 1)) return generation + 1;
  ++generation_;
  return generation;
}

void Filter::learn(std::vector<DnsAddress> answers) {
  if (answers.empty()) return;
  fw::Duration now = loop_.clock().monotonic();
  std::shared_ptr<const Policy> policy = policy_.load();
  bool changed = false;
  for (auto& a : answers) {
    bool guarded = false;
    for (std::string& name : a.names) {
      name = host_of(name);
      guarded = guarded || refused_somewhere(*policy->rules, *policy->blocked, name);
    }
    fw::Duration until = now + fw::seconds(std::max<double>(a.ttl, kMinLifetime));
    std::lock_guard lock(names_lock_);
    changed = names_.give(a.address, a.names, until, guarded, now) || changed;
  }
  // An address that gets another name is another host to the rules.
  if (changed) renew();
}

void Filter::unlearn(std::vector<DnsAddress> answers) {
  bool changed = false;
  for (auto& a : answers) {
    for (std::string& name : a.names) name = host_of(name);
    std::lock_guard lock(names_lock_);
    changed = names_.take(a.address, a.names) || changed;
  }
  // Repeats approved on a taken name must not outlive it.
  if (changed) renew();
}

DataVerdict Filter::inbound(std::string_view bytes) {
  learn(dnsAnswers(bytes));
  return {bytes.size(), kPeek};
}

std::optional<Source> Filter::known_source(const Flow& flow) {
  while (true) {
    uint64_t seen = identified_.load();
    Source src = source(flow);
    if (!src.pending) return src;
    // Held until its program is known: `identified` decides it then; unless
    // the answer came while this thread was asking, then ask again.
    std::lock_guard lock(lock_);
    if (identified_.load() == seen) {
      waiting_.push_back(flow);
      return std::nullopt;
    }
  }
}

std::vector<std::string> Filter::hosts_for(const Flow& flow, const std::string& ip) {
  if (flow.remote_hostname) return {host_of(*flow.remote_hostname)};
  std::vector<std::string> names;
  {
    std::lock_guard lock(names_lock_);
    names = names_.of(ip, loop_.clock().monotonic());
  }
  if (names.empty()) names.push_back(host_of(ip));
  return names;
}

FlowVerdict Filter::decideFlow(const Flow& flow) {
  if (!flow.socket || !flow.remote) return {Verdict::allow, std::nullopt, std::nullopt};
  if (flow.remote->port == "53" && flow.protocol == IPPROTO_UDP && resolver(ip_of(flow)))
    return {Verdict::inspect, std::nullopt, std::nullopt};
  // Taken first, the epoch before the policy: rules that change from here on
  // are found under the lock, and names that change end the epoch.
  uint64_t epoch = epoch_.load();
  std::shared_ptr<const Policy> policy = policy_.load();
  auto known = known_source(flow);
  if (!known) return {Verdict::pause, std::nullopt, std::nullopt};
  const Source& src = *known;
  Held record{flow.id, src.uid, src.app, "", ip_of(flow), false, {}, {}};
  record.names = hosts_for(flow, record.ip);
  while (true) {
    // Decided without the lock, then kept only if the policy still stands.
    record.apple = exempt(src, *policy->rules);
    NamedDecision named = decide_names(*policy->rules, *policy->blocked, src.app, record.names, record.ip, record.apple);
    Decision decision = src.ours ? Decision::allow : named.decision;
    record.host = record.names[src.ours ? 0 : named.name];
    {
      std::lock_guard lock(lock_);
      // A name the app gave is not one its repeats can be matched by.
      bool stands = decision == Decision::allow && !flow.remote_hostname;
      if (policy == policy_.load())
        return {settle(std::move(record), decision), stands ? std::optional(epoch) : std::nullopt,
                stands && src.by_file ? std::optional(src.generation) : std::nullopt};
    }
    epoch = epoch_.load();
    policy = policy_.load();  // the replaced one may be the last reference: freed outside the lock
  }
}

bool Filter::admitted(const Flow& flow) {
  if (!flow.remote) return false;
  Source src = source(flow);
  if (src.pending) return false;
  std::string host = hosts_for(flow, ip_of(flow)).front();
  std::lock_guard lock(lock_);
  track(flow.id, src.uid, std::move(src.app), std::move(host));
  return true;
}

Verdict Filter::settle(Held flow, Decision decision) {
  switch (decision) {
    case Decision::allow:
      return track(flow.flow, flow.uid, std::move(flow.app), std::move(flow.host));
    case Decision::deny:
      ++blocks_[Key{flow.uid, std::move(flow.app), std::move(flow.host)}];
      wake_tick();
      return Verdict::drop;
    case Decision::ask:
      // No one to answer: decided as while no app is connected.
      if (!answerable(flow.uid)) return track(flow.flow, flow.uid, std::move(flow.app), std::move(flow.host));
      if (held_.size() >= kMaxHeld) return settle(std::move(flow), Decision::deny);
      bool asked = false;
      for (const Held& h : held_) asked = asked || (h.app == flow.app && h.uid == flow.uid);
      if (!asked) asks_.push_back(Key{flow.uid, flow.app, flow.host});
      flow.since = loop_.clock().monotonic();
      held_.push_back(std::move(flow));
      wake_tick();
      return Verdict::pause;
  }
  return Verdict::allow;
}

void Filter::identified() {
  std::vector<Flow> flows;
  {
    std::lock_guard lock(lock_);
    ++identified_;
    flows.swap(waiting_);
  }
  std::vector<std::pair<FlowId, Verdict>> decided;
  auto provider = provider_.lock();
  for (const Flow& f : flows) {
    FlowVerdict v = decideFlow(f);
    if (v.verdict == Verdict::pause) continue;  // held again: asked, or still unknown
    if (v.epoch && provider) provider->standing(f.id, *v.epoch, v.generation);
    decided.emplace_back(f.id, v.verdict);
  }
  resume(decided);
}

Verdict Filter::track(FlowId flow, uid_t uid, std::string app, std::string host) {
  if (open_.size() >= kMaxOpen) open_.clear();
  open_[flow] = Open{uid, std::move(app), std::move(host), 0, 0};
  return Verdict::track;
}

void Filter::report(const Report& r) {
  if (r.event == Report::Event::other || !r.flow) return;
  std::lock_guard lock(lock_);
  auto it = open_.find(*r.flow);
  if (it == open_.end()) return;
  Open& o = it->second;
  uint64_t din = r.in > o.i ? r.in - o.i : 0, dout = r.out > o.o ? r.out - o.o : 0;
  o.i = std::max(o.i, r.in);
  o.o = std::max(o.o, r.out);
  if (din > 0 || dout > 0) {
    // Found by its parts: a key is copied only for the tick's first report of its pair.
    auto sum = flows_.find(KeyView{o.uid, o.app, o.host});
    if (sum == flows_.end()) sum = flows_.try_emplace(Key{o.uid, o.app, o.host}).first;
    sum->second.first += din;
    sum->second.second += dout;
    wake_tick();
  }
  if (r.event == Report::Event::closed) open_.erase(it);
}

}  // namespace PurlowFilter
