// The process behind each new outgoing connection, recorded as the connection
// starts, so that the filter finds it by the first packet's addresses and ports.
//
// TCP: when the SYN is about to go (the local port is bound by then, and the
// connecting process is current). UDP: at each send to an address; the local
// address is often chosen later by routing, so it is kept as zero. A connected
// UDP socket's sends carry no address and its local port may be bound only
// after its connect hook: it is recorded by the socket's cookie, which the
// filter learns when it asks the kernel for the socket. A closed socket's
// entries go with it; each entry carries when it was made. Only sockets of the
// filter's own network namespace are recorded, and only processes that the
// filter's pid namespace holds (its own or one below it).
//
// A process's repeat TCP connections to an address the filter already let it
// reach pass in the kernel as long as nothing the decision rests on has
// changed since, the program it runs included: their socket gets the mark of
// an allowed packet, which the filter's rules let through without a look.
// So do a new process's, where the filter let another process running the
// same program file, unchanged, as the same user, reach that address, and
// said that its decision rested on nothing else.
//
// A datagram of a UDP or UDP-Lite flow the filter allowed passes in the
// kernel (the filter's rules run the check below as it leaves) when the
// filter let its very socket send on that flow in the current epoch; any
// other goes to the filter as before.
//
// Raw sockets and ping sockets: the process that made one, recorded by the
// socket's cookie as it is made (only a process with CAP_NET_RAW makes a raw
// one). An echo request on its way to the filter leaves the cookie of its
// socket behind (the filter's rules run the record below), so that an echo
// is its socket's maker's, whoever holds the socket now. A closed socket's
// maker is kept a while: an echo sent just before its socket closed (its
// process ending at once) is still its maker's.
#include "extension/exec_files.bpf.h"

#include <bpf/bpf_endian.h>

#include "extension/connect_owners.h"

#define AF_INET 2
#define AF_INET6 10
#define SOL_SOCKET 1
#define SO_MARK 36
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_UDPLITE 136
#define IPPROTO_ICMP 1
#define IPPROTO_ICMPV6 58
#define SOCK_DGRAM 2
#define SOCK_RAW 3

const volatile __u64 netns_cookie = 0;
// The filter's pid namespace: the process ids it records are the ones it sees.
const volatile __u64 pidns_ino = 0;

// The mark of an allowed packet; 0: repeats are not let through here (the
// filter clears it where its rules cannot check a repeat's socket).
__u32 allow_mark = 0;

// The filter's current epoch: every change of its rules, block list or names
// starts a new one, and approvals of an earlier one no longer count.
__u64 epoch = 0;
// The filter's current generation of program identities: a change that may
// give a program file another identity (its name's pin, the package lists,
// the signers list) starts a new one, and program approvals of an earlier
// one no longer count.
__u64 generation = 0;

#define MAX_PID_NS_LEVEL 32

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

// UDP sockets by cookie: the process that connected one, or sent on it to an
// address last. Removed when the socket closes.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, struct owner_value);
} connected SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, struct approval_key);
  __type(value, __u64);  // the epoch it was made in
} approved SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, struct program_key);
  __type(value, struct program_approval);
} programs SEC(".maps");

// UDP and UDP-Lite sockets by cookie, removed when the socket closes.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, struct datagram_flows);
} datagram_sockets SEC(".maps");

// The socket of the last datagram of each flow that the check left to the
// filter (local address zero): the filter takes it as it reads the datagram,
// as the kernel, asked by the datagram's ends, names one of the sockets
// bound to its local port for all of them. So also the socket of the last
// echo request on its ends (see echo_sender), which no socket look-up names.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, struct owner_key);
  __type(value, __u64);
} left_to_filter SEC(".maps");

// Raw and ping sockets by cookie: the process that made one. Moved to
// closed_echo_sockets when the socket closes.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, __u64);
  __type(value, struct owner_value);
} echo_sockets SEC(".maps");

// Those that closed, the oldest forgotten first. A cookie names one socket
// for good: an entry here never speaks for another socket.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, __u64);
  __type(value, struct owner_value);
} closed_echo_sockets SEC(".maps");

// The TCP sockets given the allowed packet's mark here, by cookie: only their
// packets pass on that mark (a raw socket's may carry it too). Removed when
// the socket closes or connects again unapproved.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 65536);
  __type(key, __u64);
  __type(value, __u8);
} marked_sockets SEC(".maps");

// Connections let through on an approval, read by the filter to count them.
// Only the first after the filter emptied the ring wakes it: the rest wait
// for the read that the first one set off.
struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 256 * 1024);
} admitted SEC(".maps");

char LICENSE[] SEC("license") = "GPL";

static __always_inline void mapped4(__u32 out[4], __u32 ip4) {
  out[0] = 0;
  out[1] = 0;
  out[2] = bpf_htonl(0xffff);
  out[3] = ip4;
}

// The number the filter's pid namespace gives the process `p` names; 0 where
// that namespace does not hold it. A process has one number in its own
// namespace and in each one above it, outermost first.
static __always_inline __u32 number_in_filter_ns(struct pid* p) {
  unsigned int level = BPF_CORE_READ(p, level);
  for (unsigned int i = 0; i < MAX_PID_NS_LEVEL && i <= level; i++) {
    struct upid u = {};
    if (bpf_core_read(&u, sizeof u, &p->numbers[i]) != 0) return 0;
    if (BPF_CORE_READ(u.ns, ns.inum) == pidns_ino) return u.nr;
  }
  return 0;
}

// Fills `v` with the current process, its user and the program it runs, as of now;
// false where the filter's pid namespace does not hold it. The program is
// the file its last exec loaded (see exec_files.h), so a file since removed,
// one in no folder at all (a memfd), or an exe link since pointed elsewhere
// changes nothing, and an exec that runs another one makes it another.
static __always_inline int current_owner(struct owner_value* v) {
  struct task_struct* task = bpf_get_current_task_btf();
  struct task_struct* leader = task->group_leader;
  v->tgid = number_in_filter_ns(BPF_CORE_READ(leader, thread_pid));
  v->at = bpf_ktime_get_ns();
  v->start = BPF_CORE_READ(leader, start_boottime);
  struct exec_file ran = exec_file_of(leader);  // a kernel thread's: zeros
  v->dev = ran.dev;
  v->ino = ran.ino;
  v->changed = ran.changed;
  v->uid = BPF_CORE_READ(task, real_cred, uid.val);
  v->egid = BPF_CORE_READ(task, real_cred, egid.val);
  return v->tgid != 0;
}

// UDP-Lite sockets send and connect through UDP's code: recorded alike.
static __always_inline int udp_like(__u32 protocol) { return protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE; }

// A TCP entry needs no removal: every connect records its own before its
// first packet. A UDP socket's may be read after it closed, for a socket on
// the same port that sends without an address; it goes with its socket.
static __always_inline int record(struct owner_key* key, __u64 cookie, struct owner_value* v) {
  if (!current_owner(v)) {
    bpf_map_delete_elem(&owners, key);  // an earlier socket's entry must not name this one
    return 0;
  }
  bpf_map_update_elem(&owners, key, v, BPF_ANY);
  if (udp_like(key->protocol)) bpf_map_update_elem(&last_key, &cookie, key, BPF_ANY);
  return 1;
}

// Whether the process, or another running its program as its user, was let
// reach the connection's remote address in the current epoch (and, for the
// program, generation).
static __always_inline int approved_now(const struct owner_key* key, const struct owner_value* v) {
  struct approval_key a = {.tgid = v->tgid, .dev = v->dev, .start = v->start / ns_per_tick, .ino = v->ino};
  __builtin_memcpy(a.remote, key->remote, sizeof a.remote);
  __u64* made = bpf_map_lookup_elem(&approved, &a);
  if (made && *made == *(volatile __u64*)&epoch) return 1;
  if (!v->ino) return 0;
  struct program_key p = {.dev = v->dev, .uid = v->uid, .ino = v->ino, .changed = v->changed};
  __builtin_memcpy(p.remote, key->remote, sizeof p.remote);
  struct program_approval* program = bpf_map_lookup_elem(&programs, &p);
  return program && program->epoch == *(volatile __u64*)&epoch &&
         program->generation == *(volatile __u64*)&generation;
}

// Gives the socket the allowed packet's mark, or takes it away again (a
// socket connected again after a failed connect may have it). A mark the
// program set itself is its own: such a socket is never marked here.
static __always_inline int mark(struct bpf_sock_ops* ops, int allowed) {
  __u64 cookie = bpf_get_socket_cookie(ops);
  bpf_map_delete_elem(&marked_sockets, &cookie);
  int mark = 0;
  if (bpf_getsockopt(ops, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return -1;
  int ours = (int)allow_mark;
  if (mark != 0 && mark != ours) return -1;
  int want = allowed ? ours : 0;
  if (want != mark && bpf_setsockopt(ops, SOL_SOCKET, SO_MARK, &want, sizeof want) != 0) return -1;
  __u8 one = 1;
  return allowed ? bpf_map_update_elem(&marked_sockets, &cookie, &one, BPF_ANY) : 0;
}

// A repeat passes only when the filter will learn of it, to count it: where
// the ring is full, it goes to the filter's queue like any other connection.
static __always_inline void decide_repeat(struct bpf_sock_ops* ops, const struct owner_key* key,
                                          const struct owner_value* v) {
  struct admitted_event* e = approved_now(key, v) ? bpf_ringbuf_reserve(&admitted, sizeof *e, 0) : 0;
  if (!e) {
    mark(ops, 0);
    return;
  }
  e->key = *key;
  e->tgid = v->tgid;
  e->dev = v->dev;
  e->start = v->start;
  e->ino = v->ino;
  e->uid = v->uid;
  e->pad0 = 0;
  if (mark(ops, 1) == 0)
    bpf_ringbuf_submit(e, 0);
  else
    bpf_ringbuf_discard(e, BPF_RB_NO_WAKEUP);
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
  struct owner_value v;
  if (record(&key, bpf_get_socket_cookie(ops), &v) && allow_mark) decide_repeat(ops, &key, &v);
  return 1;
}

static __always_inline int udp_send(struct bpf_sock_addr* ctx, int v6) {
  struct bpf_sock* sk = ctx->sk;
  if (!sk || !udp_like(ctx->protocol) || bpf_get_netns_cookie(ctx) != netns_cookie) return 1;
  struct owner_key key = {.protocol = ctx->protocol};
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
  struct owner_value v;
  __u64 cookie = bpf_get_socket_cookie(ctx);
  if (record(&key, cookie, &v)) bpf_map_update_elem(&connected, &cookie, &v, BPF_ANY);
  return 1;
}

SEC("cgroup/sendmsg4")
int udp_send4(struct bpf_sock_addr* ctx) { return udp_send(ctx, 0); }

SEC("cgroup/sendmsg6")
int udp_send6(struct bpf_sock_addr* ctx) { return udp_send(ctx, 1); }

static __always_inline int udp_connect(struct bpf_sock_addr* ctx) {
  if (!udp_like(ctx->protocol) || bpf_get_netns_cookie(ctx) != netns_cookie) return 1;
  struct owner_value v;
  if (!current_owner(&v)) return 1;
  __u64 cookie = bpf_get_socket_cookie(ctx);
  bpf_map_update_elem(&connected, &cookie, &v, BPF_ANY);
  return 1;
}

SEC("cgroup/connect4")
int udp_connect4(struct bpf_sock_addr* ctx) { return udp_connect(ctx); }

SEC("cgroup/connect6")
int udp_connect6(struct bpf_sock_addr* ctx) { return udp_connect(ctx); }

// A socket an echo request may leave from: a ping socket, or any raw socket,
// whatever its protocol (with its own IP header one may send an echo too).
static __always_inline int echo_capable(__u32 type, __u32 protocol) {
  return type == SOCK_RAW || (type == SOCK_DGRAM && (protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6));
}

SEC("cgroup/sock_create")
int echo_socket_created(struct bpf_sock* sk) {
  __u32 protocol = sk->protocol;
  if (!echo_capable(sk->type, protocol) || bpf_get_netns_cookie(sk) != netns_cookie) return 1;
  struct owner_value v;
  __u64 cookie = bpf_get_socket_cookie(sk);
  if (current_owner(&v)) bpf_map_update_elem(&echo_sockets, &cookie, &v, BPF_ANY);
  return 1;  // the socket is made either way
}

SEC("cgroup/sock_release")
int released(struct bpf_sock* sk) {
  __u32 protocol = sk->protocol;  // read once: the verifier refuses a second read past a moved pointer
  __u32 type = sk->type;
  __u64 cookie = bpf_get_socket_cookie(sk);
  if (echo_capable(type, protocol)) {
    // Kept closed before it goes: the filter looks among the open ones first.
    struct owner_value* maker = bpf_map_lookup_elem(&echo_sockets, &cookie);
    if (maker) bpf_map_update_elem(&closed_echo_sockets, &cookie, maker, BPF_ANY);
    bpf_map_delete_elem(&echo_sockets, &cookie);
    return 1;
  }
  if (protocol == IPPROTO_TCP) bpf_map_delete_elem(&marked_sockets, &cookie);
  if (!udp_like(protocol)) return 1;
  bpf_map_delete_elem(&connected, &cookie);
  bpf_map_delete_elem(&datagram_sockets, &cookie);
  struct owner_key* key = bpf_map_lookup_elem(&last_key, &cookie);
  if (!key) return 1;
  bpf_map_delete_elem(&owners, key);
  bpf_map_delete_elem(&last_key, &cookie);
  return 1;
}

// The protocol and remote address of an outgoing packet, read from its IP
// header, and where the header after it starts; 0 for anything but IPv4 or
// IPv6.
static __always_inline __u32 packet_ends(struct __sk_buff* skb, struct owner_key* key) {
  __u8 first = 0;
  if (bpf_skb_load_bytes_relative(skb, 0, &first, 1, BPF_HDR_START_NET) != 0) return 0;
  if (first >> 4 == 4) {
    struct iphdr ip;
    if (bpf_skb_load_bytes_relative(skb, 0, &ip, sizeof ip, BPF_HDR_START_NET) != 0) return 0;
    key->protocol = ip.protocol;
    mapped4(key->remote, ip.daddr);
    return ip.ihl * 4;
  }
  if (first >> 4 == 6) {
    struct ipv6hdr ip;
    if (bpf_skb_load_bytes_relative(skb, 0, &ip, sizeof ip, BPF_HDR_START_NET) != 0) return 0;
    key->protocol = ip.nexthdr;
    __builtin_memcpy(key->remote, &ip.daddr, sizeof key->remote);
    return sizeof ip;
  }
  return 0;
}

// The ends of an outgoing datagram, read from its IP header (local address
// zero): false for anything but UDP or UDP-Lite right after the IP header (an
// IPv6 extension header, say: such datagrams are the filter's to check).
static __always_inline int datagram_ends(struct __sk_buff* skb, struct owner_key* key) {
  __u32 ports_at = packet_ends(skb, key);
  __be16 ports[2];
  if (!ports_at || !udp_like(key->protocol) ||
      bpf_skb_load_bytes_relative(skb, ports_at, ports, sizeof ports, BPF_HDR_START_NET) != 0)
    return 0;
  key->local_port = bpf_ntohs(ports[0]);
  key->remote_port = bpf_ntohs(ports[1]);
  return 1;
}

static __always_inline int same_ends(const struct datagram_flow* f, const struct owner_key* key) {
  return f->protocol == key->protocol && f->remote_port == key->remote_port && f->remote[0] == key->remote[0] &&
         f->remote[1] == key->remote[1] && f->remote[2] == key->remote[2] && f->remote[3] == key->remote[3];
}

static __always_inline int let_send(__u64 cookie, const struct owner_key* key) {
  struct datagram_flows* flows = bpf_map_lookup_elem(&datagram_sockets, &cookie);
  if (!flows) return 0;
  __u64 now = *(volatile __u64*)&epoch;
  for (int i = 0; i < DATAGRAM_FLOWS; i++)
    if (flows->flow[i].epoch == now && same_ends(&flows->flow[i], key)) return 1;
  return 0;
}

// Run by the filter's rules (iptables' bpf match) on each datagram of a flow
// they let through: true when its own socket was let send to its remote end
// in the current epoch. The socket is the one that sent this very datagram,
// so another one bound to the same port is never taken for it.
SEC("socket")
int allowed_datagram(struct __sk_buff* skb) {
  __u64 cookie = bpf_get_socket_cookie(skb);
  struct owner_key key = {};
  if (!cookie || !datagram_ends(skb, &key)) return 0;
  if (let_send(cookie, &key)) return 1;
  bpf_map_update_elem(&left_to_filter, &key, &cookie, BPF_ANY);
  return 0;
}

// Run by the filter's rules on a TCP connection's first packet that carries
// the allowed packet's mark: true when its socket got that mark here, as an
// approved repeat, and not from its program.
SEC("socket")
int marked_repeat(struct __sk_buff* skb) {
  __u64 cookie = bpf_get_socket_cookie(skb);
  return cookie && bpf_map_lookup_elem(&marked_sockets, &cookie) != 0;
}

// Run by the filter's rules on each ICMP or ICMPv6 packet that goes to the
// filter: an echo request leaves its socket's cookie by its ends (its
// identifier as the local port, as the filter reads it; local address zero).
// Never a match: it only records.
SEC("socket")
int echo_sender(struct __sk_buff* skb) {
  __u64 cookie = bpf_get_socket_cookie(skb);
  struct owner_key key = {};
  __u32 icmp_at = packet_ends(skb, &key);
  __u8 echo[6];
  if (!icmp_at || bpf_skb_load_bytes_relative(skb, icmp_at, echo, sizeof echo, BPF_HDR_START_NET) != 0) return 0;
  if (!(key.protocol == IPPROTO_ICMP && echo[0] == 8) && !(key.protocol == IPPROTO_ICMPV6 && echo[0] == 128)) return 0;
  key.local_port = (__u16)(echo[4] << 8 | echo[5]);
  // An echo from no socket must not pass for the last one's on its ends.
  if (cookie)
    bpf_map_update_elem(&left_to_filter, &key, &cookie, BPF_ANY);
  else
    bpf_map_delete_elem(&left_to_filter, &key);
  return 0;
}
