#include "extension/exec_recorder.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "exec_files.skel.h"
#include "extension/bpf_cgroup.h"
#include "extension/exec_files.h"
#include "platform/proc.h"

namespace PurlowFilter {

fw::Result<std::shared_ptr<ExecRecorder>> ExecRecorder::start() {
  bpf::quiet_libbpf();
  std::shared_ptr<ExecRecorder> r(new ExecRecorder);
  r->skeleton_.reset(exec_files__open());
  if (!r->skeleton_) return fw::err("exec recorder: cannot open");
  if (int e = exec_files__load(r->skeleton_.get()); e != 0) return fw::err("exec recorder: cannot load (" + std::to_string(-e) + ")");
  if (int e = exec_files__attach(r->skeleton_.get()); e != 0)
    return fw::err("exec recorder: cannot attach (" + std::to_string(-e) + ")");
  r->map_ = bpf_map__fd(r->skeleton_->maps.exec_files);
  return r;
}

ExecRecorder::ExecRecorder() : skeleton_(nullptr, exec_files__destroy) {}

ExecRecorder::~ExecRecorder() = default;

std::optional<ExecRecorder::Executed> ExecRecorder::of(int pidfd) const {
  exec_file r{};
  if (pidfd < 0 || bpf_map_lookup_elem(map_, &pidfd, &r) != 0) return std::nullopt;
  return Executed{bpf::user_dev(r.dev), r.ino, r.changed, r.first_sight != 0};
}

std::optional<ExecRecorder::Executed> ExecRecorder::of(pid_t pid, uint64_t start) const {
  bpf::OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Opened before the start is read again: it names the process of that start.
  if (pidfd.get() < 0 || platform::start_time(pid) != start) return std::nullopt;
  return of(pidfd.get());
}

// The change time tells a file from a later one that got its inode, once
// the process no longer holds the file it executed.
bool ExecRecorder::is_file(const std::optional<Executed>& ran, const std::string& path) {
  struct stat st{};
  if (!ran || ran->first_sight || ::stat(path.c_str(), &st) != 0) return false;
  uint64_t changed = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(st.st_ctim.tv_nsec);
  return ran->dev == st.st_dev && ran->ino == st.st_ino && ran->changed == changed;
}

// A process that ran before the recorder has only its exe link to go by, as
// every process had before: the app that outlives a restart of the filter
// stays the app.
bool ExecRecorder::may_be(int pidfd, const std::string& path) const {
  auto ran = of(pidfd);
  return !ran || ran->first_sight || is_file(ran, path);
}

bool ExecRecorder::may_be(pid_t pid, uint64_t start, const std::string& path) const {
  auto ran = of(pid, start);
  return !ran || ran->first_sight || is_file(ran, path);
}

}  // namespace PurlowFilter
