// The process behind each new outgoing connection, recorded as the connection
// starts, so that the filter finds it by the first packet's addresses and ports.
//
// TCP: when the SYN is about to go (the local port is bound by then, and the
// connecting process is current). UDP: at each send to an address; the local
// address is often chosen later by routing, so it is kept as zero. A closed
// socket's last entry goes with it; each entry carries when it was made. Only sockets of the filter's own network
// namespace are recorded.
#include "vmlinux.h"

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "extension/connect_owners.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

const volatile __u64 netns_cookie = 0;
// The filter's pid namespace: the process ids it records are the ones it sees.
const volatile __u64 pidns_dev = 0;
const volatile __u64 pidns_ino = 0;

struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, struct owner_key);
  __type(value, struct owner_value);
} owners SEC(".maps");

// Each socket's last entry, removed when the socket closes.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, struct owner_key);
} last_key SEC(".maps");

char LICENSE[] SEC("license") = "GPL";

static __always_inline void mapped4(__u32 out[4], __u32 ip4) {
  out[0] = 0;
  out[1] = 0;
  out[2] = bpf_htonl(0xffff);
  out[3] = ip4;
}

static __always_inline void record(struct owner_key* key, __u64 cookie) {
  struct bpf_pidns_info ns = {};
  if (bpf_get_ns_current_pid_tgid(pidns_dev, pidns_ino, &ns, sizeof ns) != 0) return;  // not in its namespace
  struct owner_value v = {.tgid = ns.tgid, .at = bpf_ktime_get_ns()};
  bpf_map_update_elem(&owners, key, &v, BPF_ANY);
  bpf_map_update_elem(&last_key, &cookie, key, BPF_ANY);
}

SEC("sockops")
int tcp_connect(struct bpf_sock_ops* ops) {
  if (ops->op != BPF_SOCK_OPS_TCP_CONNECT_CB || bpf_get_netns_cookie(ops) != netns_cookie) return 1;
  struct owner_key key = {.protocol = IPPROTO_TCP};
  key.local_port = ops->local_port;
  key.remote_port = bpf_ntohl(ops->remote_port);
  if (ops->family == AF_INET) {
    mapped4(key.local, ops->local_ip4);
    mapped4(key.remote, ops->remote_ip4);
  } else {
    key.local[0] = ops->local_ip6[0];
    key.local[1] = ops->local_ip6[1];
    key.local[2] = ops->local_ip6[2];
    key.local[3] = ops->local_ip6[3];
    key.remote[0] = ops->remote_ip6[0];
    key.remote[1] = ops->remote_ip6[1];
    key.remote[2] = ops->remote_ip6[2];
    key.remote[3] = ops->remote_ip6[3];
  }
  record(&key, bpf_get_socket_cookie(ops));
  return 1;
}

static __always_inline int udp_send(struct bpf_sock_addr* ctx, int v6) {
  struct bpf_sock* sk = ctx->sk;
  if (!sk || ctx->protocol != IPPROTO_UDP || bpf_get_netns_cookie(ctx) != netns_cookie) return 1;
  struct owner_key key = {.protocol = IPPROTO_UDP};
  key.local_port = sk->src_port;
  key.remote_port = bpf_ntohs(ctx->user_port);
  if (!v6) {
    mapped4(key.remote, ctx->user_ip4);
  } else {
    key.remote[0] = ctx->user_ip6[0];
    key.remote[1] = ctx->user_ip6[1];
    key.remote[2] = ctx->user_ip6[2];
    key.remote[3] = ctx->user_ip6[3];
  }
  record(&key, bpf_get_socket_cookie(ctx));
  return 1;
}

SEC("cgroup/sendmsg4")
int udp_send4(struct bpf_sock_addr* ctx) { return udp_send(ctx, 0); }

SEC("cgroup/sendmsg6")
int udp_send6(struct bpf_sock_addr* ctx) { return udp_send(ctx, 1); }

SEC("cgroup/sock_release")
int released(struct bpf_sock* sk) {
  __u64 cookie = bpf_get_socket_cookie(sk);
  struct owner_key* key = bpf_map_lookup_elem(&last_key, &cookie);
  if (!key) return 1;
  bpf_map_delete_elem(&owners, key);
  bpf_map_delete_elem(&last_key, &cookie);
  return 1;
}
