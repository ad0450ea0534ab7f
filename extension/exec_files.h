// What a process executed, as the exec recorder (exec_files.bpf.c) keeps it
// for each process: the file the kernel loaded at its last exec, by device,
// inode and change time, whether that exec was a secure one, and where the
// file was then. Later code of the process cannot change it, whereas the exe
// link (/proc/PID/exe, mm->exe_file) follows prctl(PR_SET_MM).
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

struct exec_file {
  __u64 ino;      // 0: no program file (a kernel thread)
  __u64 changed;  // the file's last change (its inode's ctime) then, ns since the epoch
  // In the kernel's numbering: the device stat() gives the file, but on an
  // overlay (which gives each layer's there) its superblock's.
  __u32 dev;
  // 0: loaded by an exec the recorder saw (or inherited from one through
  // fork); 1: the process ran before the recorder started, and this is the
  // exe link as the recorder first saw it: nothing vouches for it; 2 (lost):
  // the kernel refused to keep the process's record at its fork or exec, so
  // nothing is known of what it runs (all else zero).
  __u32 first_sight;
  // 1: the kernel ran that exec in secure mode (AT_SECURE: it changed the
  // process's user or group, or gave it capabilities), so the loader took no
  // LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT from the caller; 0 otherwise, and
  // unknown for a first sight.
  __u32 secure;
  __u32 fs_dev;  // its file system's, as the mount table numbers it (its superblock's)
};

#define EXEC_FILE_LOST 2

// Where the file was when the process executed it: the names on the way from
// the file up to the root of its file system (mounts are not crossed), the
// file's own first, each ending in a NUL, in `length` bytes. 0: not known (the
// process ran before the recorder started, or its record was lost) or too
// long to keep (over EXEC_PATH_DEPTH names, or EXEC_PATH_SIZE bytes).
#define EXEC_PATH_SIZE 256
#define EXEC_PATH_DEPTH 32

struct exec_path {
  __u32 length;
  char names[EXEC_PATH_SIZE];
};
