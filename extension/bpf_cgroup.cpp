/*
 * Gives the filter's BPF programs their kernel footing: file systems mounted through the mount API
 * without ever being placed in a folder, and reached only through a descriptor of their root; pins
 * made inside such a bpf file system; the network namespace cookie; cgroup attachments held as
 * libbpf links; and conversions of device numbers and process start times. prepare() puts together
 * what a program set needs before it loads.
 */
#include "extension/bpf_cgroup.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace PurlowFilter::bpf {

namespace {

fw::Error failed(const char* what, int error) { return fw::err(std::string(what) + ": " + std::strerror(error)); }

// A new mount of the file system `type`, placed in no folder: reached only
// through the descriptor of its root.
fw::Result<OwnedFd> detached_mount(const char* type) {
  const std::string name = type;
  // fsopen gives a context, the create command makes its superblock, and fsmount turns it into a
  // mount. Each descriptor sits in an OwnedFd, so a failure at any step closes the ones already
  // open, and on success only root is handed back.
  OwnedFd fs(static_cast<int>(::syscall(SYS_fsopen, type, FSOPEN_CLOEXEC)));
  if (fs.get() < 0) return failed(("fsopen " + name).c_str(), errno);
  if (::syscall(SYS_fsconfig, fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
    return failed((name + " superblock").c_str(), errno);
  OwnedFd mount(static_cast<int>(::syscall(SYS_fsmount, fs.get(), FSMOUNT_CLOEXEC, 0)));
  if (mount.get() < 0) return failed(("fsmount " + name).c_str(), errno);
  OwnedFd root(::openat(mount.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return failed((name + " root").c_str(), errno);
  return root;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    // The self-move check matters: without it, the descriptor would be closed and then released
    // back into the same object, which would leave it holding a closed number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

fw::Result<OwnedFd> cgroup2_root() { return detached_mount("cgroup2"); }

fw::Result<PinnedProgram> pin(int program, const std::string& name) {
  auto fs = detached_mount("bpf");
  if (!fs) return fs.error();
  // The members are set in order, so fs->get() is read for the path before *fs is moved into
  // folder; the path is valid only while folder stays open.
  PinnedProgram pinned{"/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fs->get()) + "/" + name,
                       std::move(*fs)};
  if (bpf_obj_pin(program, pinned.path.c_str()) != 0) return failed("pinning a program", errno);
  return pinned;
}

fw::Result<uint64_t> netns_cookie() {
  OwnedFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  // When socket fails, the check stops there, and errno is the one that socket set.
  if (s.get() < 0 || ::getsockopt(s.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len) != 0)
    return failed("network namespace cookie", errno);
  return cookie;
}

Attachments::~Attachments() {
  for (bpf_link* l : links_) bpf_link__destroy(l);
}

fw::Result<void> Attachments::attach(bpf_program* program, int cgroup) {
  bpf_link* link = bpf_program__attach_cgroup(program, cgroup);
  if (!link) return failed(bpf_program__name(program), errno);
  links_.push_back(link);
  return {};
}

fw::Result<void> Attachments::attach(std::initializer_list<bpf_program*> programs, int cgroup) {
  for (bpf_program* p : programs)
    if (auto a = attach(p, cgroup); !a) return a;
  return {};
}

// A kernel number 0x00800001 splits into major 8 (the bits above 20) and minor 1 (the low 20
// bits), which gives makedev(8, 1).
uint64_t user_dev(uint32_t dev) { return makedev(dev >> 20, dev & ((1u << 20) - 1)); }

uint32_t kernel_dev(uint64_t dev) { return static_cast<uint32_t>(major(dev) << 20 | minor(dev)); }

uint64_t ns_per_tick() {
  static const uint64_t ns = [] {
    long hz = ::sysconf(_SC_CLK_TCK);
    // Worked out once; if sysconf gives no rate, the result is 10,000,000 ns, the tick length at
    // 100 Hz.
    return hz > 0 ? 1'000'000'000 / static_cast<uint64_t>(hz) : 10'000'000;
  }();
  return ns;
}

// With a 10 ms tick, 2,500,000,000 ns since boot gives 250 ticks.
uint64_t start_ticks(uint64_t boottime_ns) { return boottime_ns / ns_per_tick(); }

void quiet_libbpf() {
  libbpf_set_print([](libbpf_print_level, const char*, va_list) { return 0; });
}

fw::Result<Ground> prepare() {
  // libbpf is quieted before anything can load, and the cookie is that of the calling thread's
  // namespace.
  quiet_libbpf();
  auto cookie = netns_cookie();
  if (!cookie) return cookie.error();
  auto root = cgroup2_root();
  if (!root) return root.error();
  return Ground{*cookie, std::move(*root)};
}

}  // namespace PurlowFilter::bpf
