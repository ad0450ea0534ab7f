#include "extension/connect_recorder.h"

#include <bpf/bpf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "connect_owners.skel.h"
#include "extension/connect_owners.h"

namespace PurlowFilter {

namespace {

constexpr uint64_t kFresh = 5'000'000'000;  // ns

std::string token_of(const owner_value& v) { return std::to_string(v.tgid) + ":" + std::to_string(bpf::start_ticks(v.start)); }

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

}  // namespace

fw::Result<std::unique_ptr<ConnectRecorder>> ConnectRecorder::start() {
  auto ground = bpf::prepare();
  if (!ground) return ground.error();
  std::unique_ptr<ConnectRecorder> r(new ConnectRecorder);
  r->root_ = std::move(ground->root);
  r->skeleton_.reset(connect_owners__open());
  if (!r->skeleton_) return fw::err("connect recorder: cannot open");
  r->skeleton_->rodata->netns_cookie = ground->netns_cookie;
  struct stat pidns{};
  if (::stat("/proc/self/ns/pid", &pidns) != 0) return fw::err("connect recorder: no pid namespace");
  r->skeleton_->rodata->pidns_ino = pidns.st_ino;
  if (int e = connect_owners__load(r->skeleton_.get()); e != 0) return fw::err("connect recorder: cannot load (" + std::to_string(-e) + ")");
  const auto& progs = r->skeleton_->progs;
  if (auto a = r->attached_.attach(
          {progs.tcp_connect, progs.udp_send4, progs.udp_send6, progs.udp_connect4, progs.udp_connect6, progs.released},
          r->root_.get());
      !a)
    return a.error();
  r->map_ = bpf_map__fd(r->skeleton_->maps.owners);
  r->connected_ = bpf_map__fd(r->skeleton_->maps.connected);
  return r;
}

ConnectRecorder::ConnectRecorder() : skeleton_(nullptr, connect_owners__destroy) {}

ConnectRecorder::~ConnectRecorder() = default;

std::optional<std::string> ConnectRecorder::token(const Tuple& t) const {
  if (t.protocol != IPPROTO_TCP && t.protocol != IPPROTO_UDP) return std::nullopt;
  owner_key key{};
  key.protocol = t.protocol;
  key.local_port = t.local_port;
  key.remote_port = t.remote_port;
  put(key.local, t.family, t.local);
  put(key.remote, t.family, t.remote);
  if (auto found = fresh(key)) return found;
  if (t.protocol != IPPROTO_UDP) return std::nullopt;
  std::fill(std::begin(key.local), std::end(key.local), 0u);
  return fresh(key);
}

// An entry counts only while it is recent: the first packet follows its
// record within the same call, while a socket that closed without its last
// entry going (a UDP socket's earlier sends) leaves an old one behind.
std::optional<std::string> ConnectRecorder::fresh(const owner_key& key) const {
  owner_value v{};
  if (bpf_map_lookup_elem(map_, &key, &v) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
  if (ns - v.at > kFresh) return std::nullopt;
  return token_of(v);
}

// No freshness here: the cookie names one socket, and its entry goes with it.
std::optional<std::string> ConnectRecorder::connected_udp(uint64_t cookie) const {
  owner_value v{};
  if (bpf_map_lookup_elem(connected_, &cookie, &v) != 0) return std::nullopt;
  return token_of(v);
}

}  // namespace PurlowFilter
