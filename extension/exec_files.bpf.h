// The exec record as the filter's BPF programs share it: one map, reused by
// each program set that reads it (see ExecFiles), and how a record is made.
#pragma once

#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "extension/exec_files.h"

// On each thread-group leader; a thread reads its leader's.
struct {
  __uint(type, BPF_MAP_TYPE_TASK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __type(key, int);
  __type(value, struct exec_file);
} exec_files SEC(".maps");

// Clock ticks, as process tokens count a start.
const volatile __u64 ns_per_tick = 10000000;

// The processes whose record the kernel refused to make at fork or to renew
// at exec: thread-group id (as the first pid namespace numbers it) → start
// (start_boottime; the same tick: the same process, as for tokens). A hash
// map takes no per-CPU busy lock as task storage does; the least recent go
// first, mostly those of processes long ended.
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 16384);
  __type(key, __u32);
  __type(value, __u64);
} unrecorded SEC(".maps");

// When the recorder's hooks were attached (CLOCK_BOOTTIME, ns; 0 until then):
// every process started since had its record made at its fork.
__u64 recorded_since = 0;

// An inode's change time as kernels from 6.11 on keep it, as 6.6 to 6.10 do,
// and as earlier ones do.
struct inode___split {
  __s64 i_ctime_sec;
  __u32 i_ctime_nsec;
} __attribute__((preserve_access_index));
struct inode___hidden {
  struct timespec64 __i_ctime;
} __attribute__((preserve_access_index));
struct inode___plain {
  struct timespec64 i_ctime;
} __attribute__((preserve_access_index));

// Any write, chmod, chown, link or unlink of the file sets it, and no one can
// set it back. Its nanoseconds' top bit only says whether it was read since
// (fine-grained timestamps): left out.
static __always_inline __u64 changed_at(struct inode* inode) {
  struct inode___split* split = (void*)inode;
  struct inode___hidden* hidden = (void*)inode;
  struct inode___plain* plain = (void*)inode;
  __s64 sec = 0;
  __u32 nsec = 0;
  if (bpf_core_field_exists(split->i_ctime_sec)) {
    sec = BPF_CORE_READ(split, i_ctime_sec);
    nsec = BPF_CORE_READ(split, i_ctime_nsec);
  } else if (bpf_core_field_exists(hidden->__i_ctime)) {
    sec = BPF_CORE_READ(hidden, __i_ctime.tv_sec);
    nsec = (__u32)BPF_CORE_READ(hidden, __i_ctime.tv_nsec);
  } else {
    sec = BPF_CORE_READ(plain, i_ctime.tv_sec);
    nsec = (__u32)BPF_CORE_READ(plain, i_ctime.tv_nsec);
  }
  return (__u64)sec * 1000000000ull + (nsec & 0x7fffffffu);
}

// Where btrfs keeps the device stat() gives its files: one of each
// subvolume's own (a snapshot's among them), while every subvolume shares the
// superblock's. Types of a module's own may be missing (btrfs not loaded when
// the recorder starts): then the superblock's it is.
struct btrfs_root___stat {
  dev_t anon_dev;
} __attribute__((preserve_access_index));
struct btrfs_inode___stat {
  struct btrfs_root___stat* root;
  struct inode vfs_inode;
} __attribute__((preserve_access_index));

#define BTRFS_MAGIC 0x9123683E

// The device stat() gives the file of `inode`, where the kernel knows it
// without asking the file system: its superblock's, but a btrfs subvolume's.
// Two subvolumes number their files alike (a snapshot holds the very
// numbers), so a file is told from its twin there by this alone.
static __always_inline __u32 stat_dev(struct inode* inode) {
  __u32 dev = BPF_CORE_READ(inode, i_sb, s_dev);
  if (!bpf_core_type_exists(struct btrfs_inode___stat) || BPF_CORE_READ(inode, i_sb, s_magic) != BTRFS_MAGIC) return dev;
  struct btrfs_inode___stat* b = (void*)inode - bpf_core_field_offset(struct btrfs_inode___stat, vfs_inode);
  __u32 subvolume = BPF_CORE_READ(b, root, anon_dev);
  return subvolume ? subvolume : dev;
}

// The record of `file`, as it stands now (none: zeros).
static __always_inline struct exec_file file_record(struct file* file, __u32 first_sight) {
  struct inode* inode = BPF_CORE_READ(file, f_inode);
  struct exec_file r = {.first_sight = first_sight};
  if (!inode) return r;
  r.fs_dev = BPF_CORE_READ(inode, i_sb, s_dev);
  r.dev = stat_dev(inode);
  r.ino = BPF_CORE_READ(inode, i_ino);
  r.changed = changed_at(inode);
  return r;
}

// Whether the kernel refused to keep the record of the process `leader`
// leads (`kept`: whether it has one): nothing it has, or has not, says what
// it runs.
static __always_inline int record_lost(struct task_struct* leader, int kept) {
  __u32 tgid = BPF_CORE_READ(leader, tgid);
  __u64 start = BPF_CORE_READ(leader, start_boottime);
  __u64* refused = bpf_map_lookup_elem(&unrecorded, &tgid);
  if (refused && *refused / ns_per_tick == start / ns_per_tick) return 1;
  __u64 since = *(volatile __u64*)&recorded_since;
  return !kept && since && start >= since;
}

// Notes that the kernel refused to keep the record of process `p`, or forgets
// a refusal once a later exec's record is kept.
static __always_inline void note_kept(struct task_struct* p, int kept) {
  __u32 tgid = p->tgid;
  __u64 start = p->start_boottime;
  if (!kept)
    bpf_map_update_elem(&unrecorded, &tgid, &start, BPF_ANY);
  else if (bpf_map_lookup_elem(&unrecorded, &tgid))
    bpf_map_delete_elem(&unrecorded, &tgid);
}

// The record of the process `leader` leads; one it has none of yet ran
// before the recorder started, and gets its exe link as it is now, marked so.
// The kernel may refuse to keep that record (while another thread is in the
// storage's code on this CPU, say, as threads of one process first connect
// at once): it is the process's all the same. One whose record was lost has
// zeros, marked so.
static __always_inline struct exec_file exec_file_of(struct task_struct* leader) {
  struct exec_file* r = bpf_task_storage_get(&exec_files, leader, 0, 0);
  struct exec_file seen = {.first_sight = EXEC_FILE_LOST};
  if (record_lost(leader, r != 0)) return seen;
  if (r) return *r;
  seen = file_record(BPF_CORE_READ(leader, mm, exe_file), 1);
  r = bpf_task_storage_get(&exec_files, leader, &seen, BPF_LOCAL_STORAGE_GET_F_CREATE);
  if (r) seen = *r;  // another thread's, made first
  return seen;
}
