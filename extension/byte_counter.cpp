#include "extension/byte_counter.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>

#include <algorithm>
#include <cstring>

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
  for (const Key* at = nullptr; bpf_map_get_next_key(map, at, &next) == 0; at = &key) {
    key = next;
    if (bpf_map_lookup_elem(map, &key, &value) == 0) f(key, value);
  }
}

}  // namespace

fw::Result<std::unique_ptr<ByteCounter>> ByteCounter::start() {
  auto ground = bpf::prepare();
  if (!ground) return ground.error();
  std::unique_ptr<ByteCounter> c(new ByteCounter);
  c->root_ = std::move(ground->root);
  c->skeleton_.reset(process_bytes__open());
  if (!c->skeleton_) return fw::err("byte counter: cannot open");
  c->skeleton_->rodata->netns_cookie = ground->netns_cookie;
  if (int e = process_bytes__load(c->skeleton_.get()); e != 0)
    return fw::err("byte counter: cannot load (" + std::string(std::strerror(-e)) + ")");
  const auto& progs = c->skeleton_->progs;
  if (auto a = c->attached_.attach({progs.created, progs.sent, progs.received}, c->root_.get()); !a) return a.error();
  c->processes_ = bpf_map__fd(c->skeleton_->maps.processes);
  c->hosts_ = bpf_map__fd(c->skeleton_->maps.hosts);
  return c;
}

ByteCounter::ByteCounter() : skeleton_(nullptr, process_bytes__destroy) {}

ByteCounter::~ByteCounter() = default;

std::optional<counters::Table> ByteCounter::table() {
  auto id = [&](const process_key& k) { return ProcessId{static_cast<int32_t>(k.tgid), bpf::start_ticks(k.start)}; };
  std::vector<process_key> process_keys;
  std::vector<ProcessCount> processes;
  each<process_key, process_value>(processes_, [&](const process_key& k, const process_value& v) {
    process_keys.push_back(k);
    processes.push_back({id(k), std::string(v.comm, strnlen(v.comm, sizeof v.comm)), v.received, v.sent});
  });
  std::vector<host_key> host_keys;
  std::vector<HostCount> hosts;
  each<host_key, host_value>(hosts_, [&](const host_key& k, const host_value& v) {
    host_keys.push_back(k);
    hosts.push_back({id(k.process), k.protocol == IPPROTO_UDP, address_text(k.remote), v.received, v.sent});
  });
  BytesReport r = report(processes, hosts, running);
  // The ended processes' last counts are in this table: their entries go.
  auto ended = [&](const ProcessId& p) { return std::find(r.ended.begin(), r.ended.end(), p) != r.ended.end(); };
  for (size_t i = 0; i < processes.size(); ++i)
    if (ended(processes[i].id)) bpf_map_delete_elem(processes_, &process_keys[i]);
  for (size_t i = 0; i < hosts.size(); ++i)
    if (ended(hosts[i].id)) bpf_map_delete_elem(hosts_, &host_keys[i]);
  return std::move(r.table);
}

}  // namespace PurlowFilter
