/*
 * Builds one report from the per-process and per-host counters: processes are indexed by pid, then
 * start, and each is checked once with `alive`; host rows are grouped under their process; then
 * each listed process, in that order, becomes one reading carrying its hosts. Host rows whose
 * process is not listed appear nowhere.
 */
#include "extension/process_bytes.h"

#include <map>
#include <set>

#include "platform/proc.h"

namespace PurlowFilter {

namespace {

bool before(const ProcessId& a, const ProcessId& b) { return a.pid != b.pid ? a.pid < b.pid : a.start < b.start; }

struct Order {
  bool operator()(const ProcessId& a, const ProcessId& b) const { return before(a, b); }
};

}  // namespace

BytesReport report(const std::vector<ProcessCount>& processes, const std::vector<HostCount>& hosts, const Alive& alive) {
  BytesReport out;
  std::set<int32_t> live_pids;
  std::map<ProcessId, const ProcessCount*, Order> listed;
  std::set<ProcessId, Order> ended;
  for (const ProcessCount& p : processes) {
    listed.emplace(p.id, &p);
    if (alive(p.id)) live_pids.insert(p.id.pid);
    else ended.insert(p.id);
  }
  std::map<ProcessId, std::vector<counters::Host>, Order> by_process;
  for (const HostCount& h : hosts) by_process[h.id].push_back({h.udp, h.address, h.received, h.sent});
  for (const auto& [id, p] : listed) {
    bool gone = ended.contains(id);
    // An ended process whose pid a live listed process now holds goes to hidden only: ended (pid
    // 7, start 100) beside running (pid 7, start 250) is not reported.
    if (gone && live_pids.contains(id.pid)) {
      out.hidden.push_back(id);
      continue;
    }
    ProcessReading row{id, p->uid, gone, {id.pid, p->name, p->received, p->sent, {}}};
    if (auto it = by_process.find(id); it != by_process.end()) row.row.hosts = std::move(it->second);
    out.processes.push_back(std::move(row));
  }
  return out;
}

bool running(const ProcessId& id) { return platform::start_time(id.pid) == id.start; }

}  // namespace PurlowFilter
