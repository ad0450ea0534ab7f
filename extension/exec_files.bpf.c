// The exec recorder: keeps, for each process, the file its last exec loaded
// (see exec_files.h), set as the exec completes and handed to each new
// process at fork, so that a connection's program rests on what the process
// executed and not on its exe link.
#include "extension/exec_files.bpf.h"

#include <bpf/bpf_tracing.h>

char LICENSE[] SEC("license") = "GPL";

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
  return 0;
}
