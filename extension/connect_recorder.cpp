#include "extension/connect_recorder.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "connect_owners.skel.h"
#include "extension/connect_owners.h"
#include "extension/identity.h"

namespace PurlowFilter {

namespace {

constexpr uint64_t kFresh = 5'000'000'000;  // ns

// Of a recorded owner_value or admitted_event.
template <class Recorded>
std::string token_of(const Recorded& v) {
  return make_token(v.tgid, bpf::start_ticks(v.start), bpf::user_dev(v.dev), v.ino);
}

void put(uint32_t out[4], uint8_t family, const std::array<uint8_t, 16>& a) {
  std::memset(out, 0, 16);
  if (family == AF_INET6) {
    std::memcpy(out, a.data(), 16);
    return;
  }
  auto* b = reinterpret_cast<uint8_t*>(out);
  b[10] = b[11] = 0xff;
  std::memcpy(b + 12, a.data(), 4);
}

owner_key key_of(const Tuple& t) {
  owner_key key{};
  key.protocol = t.protocol;
  key.local_port = t.local_port;
  key.remote_port = t.remote_port;
  put(key.local, t.family, t.local);
  put(key.remote, t.family, t.remote);
  return key;
}

// The connection as the filter's packets give it: IPv4-mapped addresses back to IPv4.
Tuple tuple_of(const owner_key& key) {
  Tuple t;
  t.protocol = key.protocol;
  t.local_port = key.local_port;
  t.remote_port = key.remote_port;
  const auto* local = reinterpret_cast<const uint8_t*>(key.local);
  const auto* remote = reinterpret_cast<const uint8_t*>(key.remote);
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  bool v4 = std::memcmp(remote, kMapped, 12) == 0;
  t.family = v4 ? AF_INET : AF_INET6;
  std::memcpy(t.local.data(), local + (v4 ? 12 : 0), v4 ? 4 : 16);
  std::memcpy(t.remote.data(), remote + (v4 ? 12 : 0), v4 ? 4 : 16);
  return t;
}

}  // namespace

fw::Result<std::unique_ptr<ConnectRecorder>> ConnectRecorder::start(std::shared_ptr<const ExecRecorder> executed,
                                                                     uint32_t allow_mark) {
  auto ground = bpf::prepare();
  if (!ground) return ground.error();
  std::unique_ptr<ConnectRecorder> r(new ConnectRecorder);
  r->root_ = std::move(ground->root);
  r->skeleton_.reset(connect_owners__open());
  if (!r->skeleton_) return fw::err("connect recorder: cannot open");
  if (bpf_map__reuse_fd(r->skeleton_->maps.exec_files, executed->map()) != 0)
    return fw::err("connect recorder: no exec records");
  if (bpf_map__reuse_fd(r->skeleton_->maps.unrecorded, executed->unrecorded()) != 0)
    return fw::err("connect recorder: no lost exec records");
  r->skeleton_->bss->recorded_since = executed->since();
  r->executed_ = std::move(executed);
  r->skeleton_->rodata->netns_cookie = ground->netns_cookie;
  struct stat pidns{};
  if (::stat("/proc/self/ns/pid", &pidns) != 0) return fw::err("connect recorder: no pid namespace");
  r->skeleton_->rodata->pidns_ino = pidns.st_ino;
  r->skeleton_->rodata->ns_per_tick = bpf::ns_per_tick();
  r->skeleton_->bss->allow_mark = allow_mark;
  if (int e = connect_owners__load(r->skeleton_.get()); e != 0) return fw::err("connect recorder: cannot load (" + std::to_string(-e) + ")");
  const auto& progs = r->skeleton_->progs;
  if (auto a = r->attached_.attach(
          {progs.tcp_connect, progs.udp_send4, progs.udp_send6, progs.udp_connect4, progs.udp_connect6, progs.echo_socket_created,
           progs.released},
          r->root_.get());
      !a)
    return a.error();
  r->map_ = bpf_map__fd(r->skeleton_->maps.owners);
  r->connected_ = bpf_map__fd(r->skeleton_->maps.connected);
  r->approved_ = bpf_map__fd(r->skeleton_->maps.approved);
  r->programs_ = bpf_map__fd(r->skeleton_->maps.programs);
  r->datagram_sockets_ = bpf_map__fd(r->skeleton_->maps.datagram_sockets);
  r->left_to_filter_ = bpf_map__fd(r->skeleton_->maps.left_to_filter);
  r->echo_sockets_ = bpf_map__fd(r->skeleton_->maps.echo_sockets);
  r->closed_echo_sockets_ = bpf_map__fd(r->skeleton_->maps.closed_echo_sockets);
  // Without it every datagram of an allowed flow is checked in the queue.
  if (auto pinned = bpf::pin(bpf_program__fd(progs.allowed_datagram), "allowed_datagram"))
    r->datagram_check_ = std::move(*pinned);
  // Without it an echo request is found through /proc alone.
  if (auto pinned = bpf::pin(bpf_program__fd(progs.echo_sender), "echo_sender")) r->echo_record_ = std::move(*pinned);
  // Without it no repeat can be told from a raw socket's packet on the mark.
  if (auto pinned = bpf::pin(bpf_program__fd(progs.marked_repeat), "marked_repeat"))
    r->repeat_check_ = std::move(*pinned);
  else
    r->end_repeats();
  r->admitted_.reset(ring_buffer__new(bpf_map__fd(r->skeleton_->maps.admitted), on_admitted, r.get(), nullptr));
  if (!r->admitted_) return fw::err("connect recorder: no ring buffer");
  return r;
}

ConnectRecorder::ConnectRecorder() : skeleton_(nullptr, connect_owners__destroy), admitted_(nullptr, ring_buffer__free) {}

ConnectRecorder::~ConnectRecorder() = default;

std::optional<Owner> ConnectRecorder::owner(const Tuple& t) const {
  if (t.protocol == IPPROTO_ICMP || t.protocol == IPPROTO_ICMPV6) return echo_maker(t);
  if (t.protocol != IPPROTO_TCP && !udp_like(t.protocol)) return std::nullopt;
  owner_key key = key_of(t);
  if (auto found = fresh(key)) return found;
  if (!udp_like(t.protocol)) return std::nullopt;
  std::fill(std::begin(key.local), std::end(key.local), 0u);
  return fresh(key);
}

// An entry counts only while it is recent: the first packet follows its
// record within the same call, while a socket that closed without its last
// entry going (a UDP socket's earlier sends) leaves an old one behind.
std::optional<Owner> ConnectRecorder::fresh(const owner_key& key) const {
  owner_value v{};
  if (bpf_map_lookup_elem(map_, &key, &v) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
  if (ns - v.at > kFresh) return std::nullopt;
  return Owner{token_of(v), v.uid, v.egid};
}

// No freshness here: the cookie names one socket, and its entry goes with it.
std::optional<std::string> ConnectRecorder::connected_udp(uint64_t cookie) const {
  owner_value v{};
  if (bpf_map_lookup_elem(connected_, &cookie, &v) != 0) return std::nullopt;
  return token_of(v);
}

// No freshness either: the echo's socket is the last one recorded on its
// ends, and its cookie names that socket alone, open or closed since (the
// kernel keeps a closed one's maker before it lets the open one's go).
std::optional<Owner> ConnectRecorder::echo_maker(const Tuple& t) const {
  auto cookie = left_to_filter(t);
  owner_value v{};
  if (!cookie || (bpf_map_lookup_elem(echo_sockets_, &*cookie, &v) != 0 &&
                  bpf_map_lookup_elem(closed_echo_sockets_, &*cookie, &v) != 0))
    return std::nullopt;
  return Owner{token_of(v), v.uid, v.egid};
}

void ConnectRecorder::approve(const std::string& token, const Tuple& t, uint64_t epoch,
                              std::optional<uint64_t> generation) const {
  auto parts = parse_token(token);
  if (!parts) return;
  approval_key key{};
  key.tgid = parts->pid;
  key.start = parts->start;
  key.dev = bpf::kernel_dev(parts->dev);
  key.ino = parts->ino;
  put(key.remote, t.family, t.remote);
  bpf_map_update_elem(approved_, &key, &epoch, BPF_ANY);
  if (generation) approve_program(token, t, epoch, *generation);
}

// Keyed by the program file and user the kernel recorded for the connection,
// where that record is the decided process's own.
void ConnectRecorder::approve_program(const std::string& token, const Tuple& t, uint64_t epoch, uint64_t generation) const {
  owner_key recorded = key_of(t);
  owner_value v{};
  if (bpf_map_lookup_elem(map_, &recorded, &v) != 0 || v.ino == 0 || token_of(v) != token) return;
  program_key key{};
  key.dev = v.dev;
  key.uid = v.uid;
  key.ino = v.ino;
  key.changed = v.changed;
  put(key.remote, t.family, t.remote);
  program_approval made{epoch, generation};
  bpf_map_update_elem(programs_, &key, &made, BPF_ANY);
}

std::optional<uint64_t> ConnectRecorder::left_to_filter(const Tuple& t) const {
  owner_key key = key_of(t);
  std::fill(std::begin(key.local), std::end(key.local), 0u);
  uint64_t cookie = 0;
  if (bpf_map_lookup_elem(left_to_filter_, &key, &cookie) != 0) return std::nullopt;
  return cookie;
}

// A slot of the socket's already on the flow's ends, else an empty or stale
// one, else the first.
void ConnectRecorder::allow_datagrams(uint64_t cookie, const Tuple& t, uint64_t epoch) const {
  datagram_flow wanted{};
  put(wanted.remote, t.family, t.remote);
  wanted.remote_port = t.remote_port;
  wanted.protocol = t.protocol;
  wanted.epoch = epoch;
  datagram_flows flows{};
  (void)bpf_map_lookup_elem(datagram_sockets_, &cookie, &flows);  // none yet: all slots empty
  auto same = [&](const datagram_flow& f) {
    return f.protocol == wanted.protocol && f.remote_port == wanted.remote_port &&
           std::memcmp(f.remote, wanted.remote, sizeof f.remote) == 0;
  };
  uint64_t now = __atomic_load_n(&skeleton_->bss->epoch, __ATOMIC_SEQ_CST);
  auto* slot = std::find_if(std::begin(flows.flow), std::end(flows.flow), same);
  if (slot == std::end(flows.flow))
    slot = std::find_if(std::begin(flows.flow), std::end(flows.flow),
                        [&](const datagram_flow& f) { return f.protocol == 0 || f.epoch != now; });
  if (slot == std::end(flows.flow)) slot = std::begin(flows.flow);
  *slot = wanted;
  bpf_map_update_elem(datagram_sockets_, &cookie, &flows, BPF_ANY);
}

// The programs read it as it is stored: a plain aligned 64-bit store.
void ConnectRecorder::set_epoch(uint64_t epoch) { __atomic_store_n(&skeleton_->bss->epoch, epoch, __ATOMIC_SEQ_CST); }

void ConnectRecorder::end_repeats() {
  repeat_check_ = {};
  __atomic_store_n(&skeleton_->bss->allow_mark, 0u, __ATOMIC_SEQ_CST);
}

void ConnectRecorder::set_generation(uint64_t generation) {
  __atomic_store_n(&skeleton_->bss->generation, generation, __ATOMIC_SEQ_CST);
}

int ConnectRecorder::on_admitted(void* self, void* data, size_t size) {
  if (size < sizeof(admitted_event)) return 0;
  admitted_event e;
  std::memcpy(&e, data, sizeof e);
  static_cast<ConnectRecorder*>(self)->each_(tuple_of(e.key), Owner{token_of(e), e.uid, std::nullopt});
  return 0;
}

void ConnectRecorder::take_admitted(const std::function<void(const Tuple&, Owner)>& each) {
  each_ = each;
  ring_buffer__consume(admitted_.get());
  each_ = nullptr;
}

int ConnectRecorder::admitted_fd() const { return ring_buffer__epoll_fd(admitted_.get()); }

}  // namespace PurlowFilter
