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

ProcessId id_of(const process_key& k) { return {static_cast<int32_t>(k.tgid), bpf::start_ticks(k.start)}; }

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

std::optional<std::vector<ProcessReading>> ByteCounter::read() {
  std::vector<ProcessCount> processes;
  each<process_key, process_value>(processes_, [&](const process_key& k, const process_value& v) {
    processes.push_back({id_of(k), v.uid, std::string(v.comm, strnlen(v.comm, sizeof v.comm)), v.received, v.sent});
  });
  std::vector<HostCount> hosts;
  each<host_key, host_value>(hosts_, [&](const host_key& k, const host_value& v) {
    hosts.push_back({id_of(k.process), k.protocol == IPPROTO_UDP, address_text(k.remote), v.received, v.sent});
  });
  BytesReport r = report(processes, hosts, running);
  forget(r.hidden);
  return std::move(r.processes);
}

void ByteCounter::forget(const std::vector<ProcessId>& ended) {
  if (ended.empty()) return;
  auto listed = [&](const process_key& k) { return std::find(ended.begin(), ended.end(), id_of(k)) != ended.end(); };
  std::vector<process_key> processes;
  each<process_key, process_value>(processes_, [&](const process_key& k, const process_value&) {
    if (listed(k)) processes.push_back(k);
  });
  std::vector<host_key> hosts;
  each<host_key, host_value>(hosts_, [&](const host_key& k, const host_value&) {
    if (listed(k.process)) hosts.push_back(k);
  });
  for (const auto& k : processes) bpf_map_delete_elem(processes_, &k);
  for (const auto& k : hosts) bpf_map_delete_elem(hosts_, &k);
}

}  // namespace PurlowFilter
