// The maps shared by the byte counter (process_bytes.bpf.c) and the filter:
// bytes of transport payload per process and per (process, protocol, remote
// address). IPv4 addresses are kept IPv4-mapped, so one key serves both
// families.
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

struct process_key {
  __u32 tgid;
  __u32 pad;
  __u64 start;  // the process's start, ns since boot (CLOCK_BOOTTIME)
};

struct process_value {
  __u64 received;
  __u64 sent;
  char comm[16];
  __u32 uid;  // the real user that made its first counted socket
  __u32 pad;
};

struct host_key {
  struct process_key process;
  __u32 remote[4];
  __u8 protocol;
  __u8 pad[7];
};

struct host_value {
  __u64 received;
  __u64 sent;
};

// What each socket carries from its creation: its process and user.
struct socket_tag {
  struct process_key process;
  char comm[16];
  __u32 uid;
  __u32 pad;
};
