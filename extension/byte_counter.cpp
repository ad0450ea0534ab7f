/*
 * Loads the process_bytes programs for this network namespace, attaches three of them to the
 * cgroup v2 root, and keeps the descriptors of its processes and hosts maps. read() copies both
 * maps, takes out the entries of every process that running() reports as ended (together with
 * their host entries), and passes all the rows to report(), which keeps the processes still
 * counted.
 */
#include "extension/byte_counter.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>

#include <cstring>
#include <set>

#include "extension/process_bytes_maps.h"
#include "process_bytes.skel.h"

namespace PurlowFilter {

namespace {

bool mapped4(const __u32 a[4]) { return a[0] == 0 && a[1] == 0 && a[2] == htonl(0xffff); }

std::string address_text(const __u32 a[4]) {
  char text[INET6_ADDRSTRLEN];
  if (mapped4(a)) ::inet_ntop(AF_INET, &a[3], text, sizeof text);
  else ::inet_ntop(AF_INET6, a, text, sizeof text);
  return text;
}

// Every entry of a hash map, in no order.
template <class Key, class Value, class F>
void each(int map, F f) {
  Key key{}, next{};
  Value value{};
  // A null key fetches the first key, and each later call continues from the key copied last; an
  // entry that disappears between the two calls is skipped.
  for (const Key* at = nullptr; bpf_map_get_next_key(map, at, &next) == 0; at = &key) {
    key = next;
    if (bpf_map_lookup_elem(map, &key, &value) == 0) f(key, value);
  }
}

// The start is turned from nanoseconds since boot into clock ticks, so that it matches
// /proc/PID/stat.
ProcessId id_of(const process_key& k) { return {static_cast<int32_t>(k.tgid), bpf::start_ticks(k.start)}; }

// Takes an entry out of `map`, with what came in since it was read.
template <class Key, class Value>
void take(int map, const Key& key, Value& value) {
  Value last{};
  // Reading and deleting in one call returns the counts as of the take, which includes what
  // arrived after the walk.
  if (bpf_map_lookup_and_delete_elem(map, &key, &last) == 0)
    value = last;
  else
    bpf_map_delete_elem(map, &key);  // a kernel without the call: what came meanwhile is lost
}

}  // namespace

fw::Result<std::unique_ptr<ByteCounter>> ByteCounter::start() {
  auto ground = bpf::prepare();
  if (!ground) return ground.error();
  std::unique_ptr<ByteCounter> c(new ByteCounter);
  c->root_ = std::move(ground->root);
  c->skeleton_.reset(process_bytes__open());
  if (!c->skeleton_) return fw::err("byte counter: cannot open");
  // Read-only data has to be set before the load.
  c->skeleton_->rodata->netns_cookie = ground->netns_cookie;
  if (int e = process_bytes__load(c->skeleton_.get()); e != 0)
    return fw::err("byte counter: cannot load (" + std::string(std::strerror(-e)) + ")");
  const auto& progs = c->skeleton_->progs;
  // If one attach fails, the links made so far are destroyed along with c.
  if (auto a = c->attached_.attach({progs.created, progs.sent, progs.received}, c->root_.get()); !a) return a.error();
  c->processes_ = bpf_map__fd(c->skeleton_->maps.processes);
  c->hosts_ = bpf_map__fd(c->skeleton_->maps.hosts);
  return c;
}

ByteCounter::ByteCounter() : skeleton_(nullptr, process_bytes__destroy) {}

ByteCounter::~ByteCounter() = default;

// The walk reads an ended process's entries first and takes them out after:
// taken, they bring what came in meanwhile.
std::optional<std::vector<ProcessReading>> ByteCounter::read() {
  // The whole map is copied first, so the takes below do not change the walk.
  std::vector<std::pair<process_key, process_value>> found;
  each<process_key, process_value>(processes_, [&](const process_key& k, const process_value& v) { found.emplace_back(k, v); });
  std::set<std::pair<int32_t, uint64_t>> ended;  // pid and start
  auto has_ended = [&](const ProcessId& id) { return ended.contains({id.pid, id.start}); };
  std::vector<ProcessCount> processes;
  for (auto& [k, v] : found) {
    if (ProcessId id = id_of(k); !running(id)) {
      ended.emplace(id.pid, id.start);
      take(processes_, k, v);
    }
    // comm is cut at its first NUL, or at its full size if it has none.
    processes.push_back({id_of(k), v.uid, std::string(v.comm, strnlen(v.comm, sizeof v.comm)), v.received, v.sent});
  }
  std::vector<std::pair<host_key, host_value>> per_host;
  each<host_key, host_value>(hosts_, [&](const host_key& k, const host_value& v) { per_host.emplace_back(k, v); });
  std::vector<HostCount> hosts;
  for (auto& [k, v] : per_host) {
    // A host entry is taken only when its process was found ended above.
    if (has_ended(id_of(k.process))) take(hosts_, k, v);
    hosts.push_back({id_of(k.process), k.protocol == IPPROTO_UDP, address_text(k.remote), v.received, v.sent});
  }
  return std::move(report(processes, hosts, [&](const ProcessId& id) { return !has_ended(id); }).processes);
}

}  // namespace PurlowFilter
