// The map shared by the connect recorder (connect_owners.bpf.c) and the
// filter: a connection's ends → the process that opened it. IPv4 addresses
// are kept IPv4-mapped, so one key serves both families; ports in host order.
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

struct owner_key {
  __u8 protocol;
  __u8 pad0;
  __u16 local_port;
  __u16 remote_port;
  __u16 pad1;
  __u32 local[4];  // all zero: a UDP send's, before the local address is chosen
  __u32 remote[4];
};

struct owner_value {
  __u32 tgid;
  __u32 dev;    // the program file the process executed (see exec_files.h): its device (the kernel's numbering)
  __u64 at;     // when it was recorded, CLOCK_MONOTONIC in nanoseconds
  __u64 start;  // the process's start, ns since boot (CLOCK_BOOTTIME)
  __u64 ino;    // and its inode; 0 and 0: no program file (a kernel thread)
  __u32 uid;    // the connecting thread's real user then, as the first user namespace numbers it
  __u32 egid;   // and its effective group: the app's own only in a process that executed the app
  __u64 changed;  // the program file's last change (its inode's ctime) as it was executed, ns since the epoch
};

// An approval: the filter let this process, running this program, connect to
// this address under the rules, block list and names of `epoch`; while that
// epoch is the current one, its next TCP connections there pass in the kernel
// (see decide_repeat), as long as it runs the same program.
struct approval_key {
  __u32 tgid;
  __u32 dev;    // as in owner_value
  __u64 start;  // the process's start in clock ticks since boot, as in its token
  __u64 ino;    // as in owner_value
  __u32 remote[4];
};

// A program approval: the filter let a process running this very program file
// (unchanged since: its content, mode, owner and links), as this user,
// connect to this address, under the rules, block list and names of `epoch`
// and the program identities of `generation`. While both are the current
// ones, any process running that file as that user passes alike.
struct program_key {
  __u32 dev;  // as in owner_value
  __u32 uid;
  __u64 ino;
  __u64 changed;
  __u32 remote[4];
};

struct program_approval {
  __u64 epoch;
  __u64 generation;
};

// A connection the kernel let through on an approval, for the filter to count.
struct admitted_event {
  struct owner_key key;
  __u32 tgid;
  __u32 dev;
  __u64 start;  // as in owner_value
  __u64 ino;
  __u32 uid;
  __u32 pad0;
};

// The datagram flows a UDP or UDP-Lite socket was let send on, by the
// socket's cookie: its datagrams on them pass in the kernel while the epoch
// of their approval is the current one. A socket talking to more remote ends
// than this keeps the last ones; the others' datagrams go to the filter.
#define DATAGRAM_FLOWS 4

struct datagram_flow {
  __u32 remote[4];  // as in owner_key
  __u16 remote_port;
  __u8 protocol;  // 0: an empty slot
  __u8 pad0;
  __u32 pad1;
  __u64 epoch;  // the epoch it was approved in
};

struct datagram_flows {
  struct datagram_flow flow[DATAGRAM_FLOWS];
};
