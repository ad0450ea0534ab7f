// Bytes per process, every TCP and UDP socket of its life. A socket is tagged
// with its process when it is made (an accepted socket inherits its
// listener's tag); each packet it sends or receives adds its transport
// payload to the process's totals and to its (process, protocol, remote
// address) totals at once, so a socket that closes leaves nothing uncounted.
// A process's user stays with its counts after it ends, so that its counts
// go only to the apps that may see them.
// Only sockets of the filter's own network namespace are counted, and no
// loopback traffic (as external traffic only is the app's to show).
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "extension/process_bytes_maps.h"

#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD

const volatile __u64 netns_cookie = 0;

struct {
  __uint(type, BPF_MAP_TYPE_SK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
  __type(key, int);
  __type(value, struct socket_tag);
} tags SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 65536);
  __type(key, struct process_key);
  __type(value, struct process_value);
} processes SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 262144);
  __type(key, struct host_key);
  __type(value, struct host_value);
} hosts SEC(".maps");

char LICENSE[] SEC("license") = "GPL";

SEC("cgroup/sock_create")
int created(struct bpf_sock* sk) {
  if ((sk->protocol != IPPROTO_TCP && sk->protocol != IPPROTO_UDP) || bpf_get_netns_cookie(sk) != netns_cookie)
    return 1;
  struct socket_tag* tag = bpf_sk_storage_get(&tags, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!tag) return 1;
  struct task_struct* task = (struct task_struct*)bpf_get_current_task();
  tag->process.tgid = bpf_get_current_pid_tgid() >> 32;
  tag->process.start = BPF_CORE_READ(task, group_leader, start_boottime);
  bpf_get_current_comm(tag->comm, sizeof tag->comm);
  tag->uid = (__u32)bpf_get_current_uid_gid();
  return 1;
}

// The packet's transport payload and remote address; 0 when it is neither
// TCP nor UDP.
static __always_inline __u32 payload(struct __sk_buff* skb, int egress, __u32 remote[4], __u8* protocol) {
  if (skb->protocol == bpf_htons(ETH_P_IP)) {
    __u8 head[20];
    if (bpf_skb_load_bytes(skb, 0, head, sizeof head)) return 0;
    __u32 ip_len = (head[0] & 0xf) * 4;
    *protocol = head[9];
    remote[2] = bpf_htonl(0xffff);
    __builtin_memcpy(&remote[3], head + (egress ? 16 : 12), 4);
    __u32 header = ip_len + 8;
    if (*protocol == IPPROTO_TCP) {
      __u8 off;
      if (bpf_skb_load_bytes(skb, ip_len + 12, &off, 1)) return 0;
      header = ip_len + (off >> 4) * 4;
    } else if (*protocol != IPPROTO_UDP) {
      return 0;
    }
    return skb->len > header ? skb->len - header : 0;
  }
  if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
    __u8 head[40];
    if (bpf_skb_load_bytes(skb, 0, head, sizeof head)) return 0;
    *protocol = head[6];
    __builtin_memcpy(remote, head + (egress ? 24 : 8), 16);
    __u32 header = 40 + 8;
    if (*protocol == IPPROTO_TCP) {
      __u8 off;
      if (bpf_skb_load_bytes(skb, 40 + 12, &off, 1)) return 0;
      header = 40 + (off >> 4) * 4;
    } else if (*protocol != IPPROTO_UDP) {
      return 0;  // behind extension headers: rare enough to leave out
    }
    return skb->len > header ? skb->len - header : 0;
  }
  return 0;
}

static __always_inline int loopback(const __u32 a[4]) {
  if (a[0] == 0 && a[1] == 0 && a[2] == bpf_htonl(0xffff)) return (bpf_ntohl(a[3]) >> 24) == 127;
  return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == bpf_htonl(1);
}

static __always_inline void add(__u64* received, __u64* sent, int egress, __u64 bytes) {
  __sync_fetch_and_add(egress ? sent : received, bytes);
}

static __always_inline void count(struct __sk_buff* skb, int egress) {
  struct bpf_sock* sk = skb->sk;
  if (!sk) return;
  sk = bpf_sk_fullsock(sk);
  if (!sk) return;
  struct socket_tag* tag = bpf_sk_storage_get(&tags, sk, 0, 0);
  if (!tag) return;
  struct host_key hk = {};
  __u32 bytes = payload(skb, egress, hk.remote, &hk.protocol);
  if (!bytes || loopback(hk.remote)) return;
  struct process_value* p = bpf_map_lookup_elem(&processes, &tag->process);
  if (!p) {
    struct process_value fresh = {};
    __builtin_memcpy(fresh.comm, tag->comm, sizeof fresh.comm);
    fresh.uid = tag->uid;
    bpf_map_update_elem(&processes, &tag->process, &fresh, BPF_NOEXIST);
    p = bpf_map_lookup_elem(&processes, &tag->process);
    if (!p) return;
  }
  add(&p->received, &p->sent, egress, bytes);
  hk.process = tag->process;
  struct host_value* h = bpf_map_lookup_elem(&hosts, &hk);
  if (!h) {
    struct host_value zero = {};
    bpf_map_update_elem(&hosts, &hk, &zero, BPF_NOEXIST);
    h = bpf_map_lookup_elem(&hosts, &hk);
    if (!h) return;
  }
  add(&h->received, &h->sent, egress, bytes);
}

SEC("cgroup_skb/egress")
int sent(struct __sk_buff* skb) {
  count(skb, 1);
  return 1;
}

SEC("cgroup_skb/ingress")
int received(struct __sk_buff* skb) {
  count(skb, 0);
  return 1;
}
