// The exec recorder (exec_files.bpf.c): what each process executed, kept at
// exec time by the kernel, where code the process runs later cannot change
// it. The exe link (/proc/PID/exe) is the process's to rename: inside a user
// namespace of its own, prctl(PR_SET_MM) points it at any file it can open.
// So where this recorder runs, a process is the file it executed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

struct exec_files;

namespace PurlowFilter {

class ExecRecorder {
 public:
  // Loads and attaches the recorder; fails where the kernel lacks BPF, BTF
  // or task storage, or the caller may not load programs.
  static fw::Result<std::shared_ptr<ExecRecorder>> start();
  ~ExecRecorder();

  // The records' map, for other programs that read it (see exec_files.bpf.h);
  // the map of processes whose record the kernel refused to keep; and since
  // when (CLOCK_BOOTTIME, ns) every new process has had its record made.
  int map() const { return map_; }
  int unrecorded() const { return unrecorded_; }
  uint64_t since() const { return since_; }

  struct Executed {
    uint64_t dev = 0;  // as stat() numbers it, but on an overlay (see platform::FileIdentity)
    uint64_t fs_dev = 0;  // its file system's, as the mount table numbers it
    uint64_t ino = 0;
    uint64_t changed = 0;  // the file's ctime then, ns since the epoch
    // The process ran before the recorder started: this is its exe link as
    // first seen, which nothing vouches for.
    bool first_sight = false;
    // The kernel refused to keep the process's record: what it runs is
    // unknown (all else zero), and its exe link is its own to rename.
    bool lost = false;
    // The exec was a secure one (AT_SECURE): the loader took nothing from
    // the caller's environment. Unknown (false) for a first sight.
    bool secure = false;
  };
  // What the process of `pidfd` executed; none when it ended, or ran before
  // the recorder started and was not seen since.
  std::optional<Executed> of(int pidfd) const;
  // The same for process `pid`, started `start` clock ticks after boot; none
  // as well when the pid names another process by now.
  std::optional<Executed> of(pid_t pid, uint64_t start) const;
  // Whether the process may be the setgid program at `path`: it executed it
  // as the file stands now (its device, inode and change time), in secure
  // mode, since the recorder started, or it ran before that (nothing recorded
  // then says otherwise); never where its record was lost.
  bool may_be(int pidfd, const std::string& path) const;
  bool may_be(pid_t pid, uint64_t start, const std::string& path) const;
  // The path, in this mount namespace, of the file process `pid` (started
  // `start` clock ticks after boot) executed: where the file was then,
  // through the mounts here of its file system, while that path still names
  // the very file (its device, inode and change time). None where it no
  // longer does (the file moved, replaced or removed since), where no mount
  // here shows it, or where nothing was recorded (a process that ran before
  // the recorder, a lost record, a path too long to keep).
  std::optional<std::string> path_of(pid_t pid, uint64_t start) const;

 private:
  ExecRecorder();
  static bool is_file(const std::optional<Executed>& ran, const std::string& path);
  static bool vouches(const std::optional<Executed>& ran, const std::string& path);
  bool lost(int pidfd, bool kept) const;
  std::unique_ptr<exec_files, void (*)(exec_files*)> skeleton_;
  int map_ = -1;
  int unrecorded_ = -1;
  int paths_ = -1;
  uint64_t since_ = 0;
};

}  // namespace PurlowFilter
