#include "extension/exec_recorder.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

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
  r->skeleton_->rodata->ns_per_tick = bpf::ns_per_tick();
  if (int e = exec_files__load(r->skeleton_.get()); e != 0) return fw::err("exec recorder: cannot load (" + std::to_string(-e) + ")");
  if (int e = exec_files__attach(r->skeleton_.get()); e != 0)
    return fw::err("exec recorder: cannot attach (" + std::to_string(-e) + ")");
  r->map_ = bpf_map__fd(r->skeleton_->maps.exec_files);
  r->unrecorded_ = bpf_map__fd(r->skeleton_->maps.unrecorded);
  r->paths_ = bpf_map__fd(r->skeleton_->maps.exec_paths);
  // Taken once attached: a process started later had its fork seen.
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  r->since_ = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
  __atomic_store_n(&r->skeleton_->bss->recorded_since, r->since_, __ATOMIC_SEQ_CST);
  return r;
}

ExecRecorder::ExecRecorder() : skeleton_(nullptr, exec_files__destroy) {}

ExecRecorder::~ExecRecorder() = default;

std::optional<ExecRecorder::Executed> ExecRecorder::of(int pidfd) const {
  if (pidfd < 0) return std::nullopt;
  exec_file r{};
  bool kept = bpf_map_lookup_elem(map_, &pidfd, &r) == 0;
  if ((kept && r.first_sight == EXEC_FILE_LOST) || lost(pidfd, kept)) return Executed{.lost = true};
  if (!kept) return std::nullopt;
  return Executed{bpf::user_dev(r.dev), bpf::user_dev(r.fs_dev), r.ino, r.changed, r.first_sight != 0, false, r.secure != 0};
}

// As the recorder's programs judge it (exec_files.bpf.h), to the clock tick
// /proc gives a start in; a process that has ended is not.
bool ExecRecorder::lost(int pidfd, bool kept) const {
  auto pid = platform::pidfd_pid(pidfd);
  auto start = pid ? platform::start_time(*pid) : std::nullopt;
  // Read again: the start read is of the pidfd's process only while it runs.
  if (!start || platform::pidfd_pid(pidfd) != pid) return false;
  auto tgid = static_cast<uint32_t>(*pid);
  uint64_t refused = 0;
  if (bpf_map_lookup_elem(unrecorded_, &tgid, &refused) == 0 && bpf::start_ticks(refused) == *start) return true;
  return !kept && *start >= bpf::start_ticks(since_);
}

namespace {

// A pidfd of process `pid` while it is the one started at `start`: opened
// before the start is read again, it names the process of that start.
bpf::OwnedFd open_process(pid_t pid, uint64_t start) {
  bpf::OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() >= 0 && platform::start_time(pid) == start) return pidfd;
  return {};
}

// The path from its file system's root that `where` holds; none when empty.
std::optional<std::string> path_within(const exec_path& where) {
  if (where.length == 0 || where.length > EXEC_PATH_SIZE || where.names[where.length - 1] != '\0') return std::nullopt;
  std::string path;
  for (std::string_view names(where.names, where.length - 1); !names.empty();) {
    size_t end = names.rfind('\0');
    std::string_view name = end == std::string_view::npos ? names : names.substr(end + 1);
    if (name.empty()) return std::nullopt;
    path += '/';
    path += name;
    names = names.substr(0, end == std::string_view::npos ? 0 : end);
  }
  return path;
}

}  // namespace

std::optional<ExecRecorder::Executed> ExecRecorder::of(pid_t pid, uint64_t start) const {
  bpf::OwnedFd pidfd = open_process(pid, start);
  return pidfd.get() < 0 ? std::nullopt : of(pidfd.get());
}

std::optional<std::string> ExecRecorder::path_of(pid_t pid, uint64_t start) const {
  bpf::OwnedFd pidfd = open_process(pid, start);
  int fd = pidfd.get();
  auto ran = of(fd);
  exec_path where{};
  if (!ran || ran->first_sight || ran->lost || bpf_map_lookup_elem(paths_, &fd, &where) != 0) return std::nullopt;
  auto within = path_within(where);
  if (!within) return std::nullopt;
  for (auto& path : platform::mounted_paths(ran->fs_dev, *within))
    if (is_file(ran, path)) return path;
  return std::nullopt;
}

// The change time tells a file from a later one that got its inode, once
// the process no longer holds the file it executed.
bool ExecRecorder::is_file(const std::optional<Executed>& ran, const std::string& path) {
  if (!ran || ran->first_sight || ran->lost) return false;
  auto file = platform::file_identity(path);
  return file && file->on(ran->dev) && ran->ino == file->ino && ran->changed == file->changed;
}

// A process that ran before the recorder has only its exe link to go by, as
// every process had before, and its exec's mode is not known: the app that
// outlives a restart of the filter stays the app. An exec of the app that was
// not a secure one took LD_PRELOAD and the rest from its caller: not the app.
bool ExecRecorder::vouches(const std::optional<Executed>& ran, const std::string& path) {
  return !ran || ran->first_sight || (ran->secure && is_file(ran, path));
}

bool ExecRecorder::may_be(int pidfd, const std::string& path) const { return vouches(of(pidfd), path); }

bool ExecRecorder::may_be(pid_t pid, uint64_t start, const std::string& path) const {
  return vouches(of(pid, start), path);
}

}  // namespace PurlowFilter
