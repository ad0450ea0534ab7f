// The exec recorder: keeps, for each process, the file its last exec loaded
// and where that file was (see exec_files.h), set as the exec completes and
// handed to each new process at fork, so that a connection's program rests
// on what the process executed and not on its exe link.
#include "extension/exec_files.bpf.h"

#include <bpf/bpf_tracing.h>

char LICENSE[] SEC("license") = "GPL";

// Where each process's file was as it executed it, kept and handed on as its
// exec_file is. Only this program set reads it.
struct {
  __uint(type, BPF_MAP_TYPE_TASK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __type(key, int);
  __type(value, struct exec_path);
} exec_paths SEC(".maps");

// Room to gather a path's names in: each is read, at an offset below
// EXEC_PATH_SIZE, to at most EXEC_PATH_SIZE bytes, which the verifier can
// bound. Tracepoints run with preemption off, so one per processor will do.
struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, char[2 * EXEC_PATH_SIZE]);
} gathered SEC(".maps");

// Gathers into `names` the names from `d` up to its file system's root, as
// exec_path holds them; returns their length, 0 where the way is too long.
static __always_inline __u32 names_up(struct dentry* d, char* names) {
  __u32 at = 0;
  for (int i = 0; i <= EXEC_PATH_DEPTH; i++) {
    struct dentry* up = BPF_CORE_READ(d, d_parent);
    if (!up) return 0;
    if (up == d) return at;  // the root: a file's own path ends there
    long n = bpf_probe_read_kernel_str(names + (at & (EXEC_PATH_SIZE - 1)), EXEC_PATH_SIZE, BPF_CORE_READ(d, d_name.name));
    if (n <= 1) return 0;
    at += n;
    if (at >= EXEC_PATH_SIZE) return 0;
    d = up;
  }
  return 0;
}

// Keeps where `file` was for process `p`; where its exec_file could not be
// kept (`kept` 0), nothing: a path left from before must not speak for it.
static __always_inline void keep_path(struct task_struct* p, struct file* file, int kept) {
  struct exec_path* where = bpf_task_storage_get(&exec_paths, p, 0, BPF_LOCAL_STORAGE_GET_F_CREATE);
  __u32 zero = 0;
  char* names = bpf_map_lookup_elem(&gathered, &zero);
  if (!where) return;
  where->length = 0;
  if (!kept || !names) return;
  __u32 length = names_up(BPF_CORE_READ(file, f_path.dentry), names);
  bpf_probe_read_kernel(where->names, EXEC_PATH_SIZE, names);
  where->length = length;
}

// After the new program is loaded, before it runs: `p` leads its thread
// group by then, bprm->file is the file mm->exe_file was set to (a script's
// interpreter, for a script), and bprm->secureexec is final (the loader has
// been given it as AT_SECURE).
SEC("tp_btf/sched_process_exec")
int BPF_PROG(executed, struct task_struct* p, pid_t old_pid, struct linux_binprm* bprm) {
  struct exec_file* r = bpf_task_storage_get(&exec_files, p, 0, BPF_LOCAL_STORAGE_GET_F_CREATE);
  if (r) {
    *r = file_record(bprm->file, 0);
    r->secure = BPF_CORE_READ_BITFIELD(bprm, secureexec) != 0;
  }
  keep_path(p, bprm->file, r != 0);
  note_kept(p, r != 0);  // refused: the record left, if any, is of the program before
  return 0;
}

// Before the child first runs. A new thread reads its leader's record; a new
// process gets its own copy of its parent's.
SEC("tp_btf/sched_process_fork")
int BPF_PROG(forked, struct task_struct* parent, struct task_struct* child) {
  if (child->group_leader != child) return 0;
  struct exec_file copy = exec_file_of(parent->group_leader);
  if (!bpf_task_storage_get(&exec_files, child, &copy, BPF_LOCAL_STORAGE_GET_F_CREATE)) note_kept(child, 0);
  struct exec_path* where = bpf_task_storage_get(&exec_paths, parent->group_leader, 0, 0);
  if (where) bpf_task_storage_get(&exec_paths, child, where, BPF_LOCAL_STORAGE_GET_F_CREATE);
  return 0;
}
