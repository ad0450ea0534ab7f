// Running BPF programs on cgroup hooks: the cgroup v2 root that every process
// sits under, and the attachments that last as long as their holder.
//
// The root is a mount of its own, made with the kernel's mount API and never
// placed in any folder, so it works where the machine mounts only cgroup v1
// and leaves nothing in the mount table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/result.h"

struct bpf_link;
struct bpf_program;

namespace PurlowFilter::bpf {

// An open descriptor, closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// The root of the cgroup v2 hierarchy (needs CAP_SYS_ADMIN).
fw::Result<OwnedFd> cgroup2_root();

// A program pinned where other processes of this machine find it by path (an
// iptables rule's bpf match, say) while this process holds the pin's folder:
// a BPF file system of its own, placed in no folder either; the path goes
// through this process's descriptor of it.
struct PinnedProgram {
  std::string path;
  OwnedFd folder;
};
fw::Result<PinnedProgram> pin(int program, const std::string& name);

// The cookie of the calling thread's network namespace, as BPF programs see it
// (bpf_get_netns_cookie).
fw::Result<uint64_t> netns_cookie();

// Programs attached to a cgroup; each is detached when this goes (or when the
// process ends: the kernel holds the attachment by its link).
class Attachments {
 public:
  Attachments() = default;
  Attachments(Attachments&& o) noexcept : links_(std::move(o.links_)) {}
  Attachments& operator=(Attachments&&) = delete;
  ~Attachments();
  fw::Result<void> attach(bpf_program* program, int cgroup);
  // Each of `programs`, stopping at the first that fails.
  fw::Result<void> attach(std::initializer_list<bpf_program*> programs, int cgroup);

 private:
  std::vector<bpf_link*> links_;
};

// The kernel numbers a device as major << 20 | minor; stat() gives user
// space's numbering.
uint64_t user_dev(uint32_t dev);
uint32_t kernel_dev(uint64_t dev);

// A process's start as the programs read it (the thread-group leader's
// start_boottime, ns since boot) in clock ticks since boot, as field 22 of
// /proc/PID/stat gives it.
uint64_t start_ticks(uint64_t boottime_ns);
// The length of a clock tick in nanoseconds.
uint64_t ns_per_tick();

// libbpf says nothing on standard error: a failure reaches the caller as a result.
void quiet_libbpf();

// What a set of the filter's programs needs before it loads: libbpf quiet,
// the cookie of this network namespace and the cgroup v2 root to attach to.
struct Ground {
  uint64_t netns_cookie = 0;
  OwnedFd root;
};
fw::Result<Ground> prepare();

}  // namespace PurlowFilter::bpf
