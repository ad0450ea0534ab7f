/*
 * Gives each reader its visible share of the process counters and holds back ended processes.
 * share records the ask and keeps each ended reading. It drops kept entries whose pid is running
 * again, then erases an entry once spent finds it past kKeepEnded, or finds that every reader that
 * sees it was given it or is stalled past kGrace.
 */
#include "extension/count_readers.h"

#include <algorithm>
#include <set>

namespace PurlowFilter {

namespace {

void add_hosts(std::vector<counters::Host>& to, const std::vector<counters::Host>& more) {
  for (const counters::Host& h : more) {
    // Hosts are matched by address and protocol: a new one is appended, while a known one has its
    // byte counts summed.
    auto same = std::find_if(to.begin(), to.end(), [&](const counters::Host& t) { return t.udp == h.udp && t.address == h.address; });
    if (same == to.end()) {
      to.push_back(h);
      continue;
    }
    same->received += h.received;
    same->sent += h.sent;
  }
}

}  // namespace

counters::Table CountReaders::share(Reader reader, const Viewer& viewer, const std::vector<ProcessReading>& reading,
                                    Time now) {
  asked(reader, viewer, now);
  counters::Table table;
  std::set<int32_t> running;
  for (const ProcessReading& p : reading) {
    if (p.ended) {
      keep(p, now);
      continue;
    }
    running.insert(p.id.pid);
    if (sees(viewer, p.uid, users_)) table.push_back(p.row);
  }
  // The trim comes after this reading's ended processes were added, so ended_ is back at kMaxEnded
  // at most before the rows are gathered.
  if (ended_.size() > kMaxEnded) forget_oldest();
  for (auto it = ended_.begin(); it != ended_.end();) {
    Ended& e = it->second;
    // Its pid is another process's now: the app would mix their counts.
    if (running.contains(it->first.first)) {
      it = ended_.erase(it);
      continue;
    }
    if (sees(viewer, e.last.uid, users_)) {
      table.push_back(e.last.row);
      // A reader is noted once per process, so `given` lists each reader at most once.
      if (std::find(e.given.begin(), e.given.end(), reader) == e.given.end()) e.given.push_back(reader);
    }
    it = spent(e, now) ? ended_.erase(it) : std::next(it);
  }
  return table;
}

void CountReaders::asked(Reader reader, const Viewer& viewer, Time now) {
  auto [it, first] = readers_.try_emplace(reader, Asking{viewer, now});
  Asking& r = it->second;
  // The first ask keeps kFirstPeriod. Later asks measure the gap, at least kMinPeriod: asks 0.3 s
  // apart give a 1 s period.
  if (!first) r.period = std::max<std::chrono::steady_clock::duration>(now - r.last, kMinPeriod);
  r.viewer = viewer;
  r.last = now;
}

// Read again, it counted more since (a socket of its outlived it): every
// reader is to be given the new counts.
void CountReaders::keep(const ProcessReading& p, Time now) {
  auto [it, fresh] = ended_.try_emplace({p.id.pid, p.id.start}, Ended{now, p, {}});
  // A process first read ended is stored as read, with no reader given it yet.
  if (fresh) return;
  counters::Process& row = it->second.last.row;
  row.received += p.row.received;
  row.sent += p.row.sent;
  add_hosts(row.hosts, p.row.hosts);
  // The counts are new, so every reader must be given them again.
  it->second.given.clear();
}

// With a 5 s period, a reader silent for more than 15 s is stalled.
bool CountReaders::stalled(const Asking& r, Time now) const { return now - r.last > kMissedPeriods * r.period; }

bool CountReaders::spent(const Ended& e, Time now) const {
  if (now - e.since >= kKeepEnded) return true;
  bool graced = now - e.since >= kGrace;
  // An entry is held only by a reader that sees it and was not given it, and that reader holds it
  // until kGrace has passed and it is stalled.
  return std::all_of(readers_.begin(), readers_.end(), [&](const auto& r) {
    const auto& [reader, asking] = r;
    if (!sees(asking.viewer, e.last.uid, users_)) return true;
    if (std::find(e.given.begin(), e.given.end(), reader) != e.given.end()) return true;
    return graced && stalled(asking, now);
  });
}

// The ones first read longest ago go, down to the most kept.
void CountReaders::forget_oldest() {
  std::vector<std::map<Key, Ended>::iterator> by_age;
  by_age.reserve(ended_.size());
  for (auto it = ended_.begin(); it != ended_.end(); ++it) by_age.push_back(it);
  // The cut leaves the kMaxEnded newest: with 65540 kept, the 4 with the earliest `since` are
  // erased.
  auto cut = by_age.begin() + static_cast<long>(ended_.size() - kMaxEnded);
  std::nth_element(by_age.begin(), cut, by_age.end(), [](auto a, auto b) { return a->second.since < b->second.since; });
  for (auto it = by_age.begin(); it != cut; ++it) ended_.erase(*it);
}

}  // namespace PurlowFilter
