// The byte counter (process_bytes.bpf.c) attached to the cgroup v2 root: the
// process table the app reads over the link, whether or not filtering is on.
#pragma once

#include <memory>

#include "extension/bpf_cgroup.h"
#include "extension/process_bytes.h"
#include "framework/result.h"

struct process_bytes;

namespace PurlowFilter {

class ByteCounter final : public ProcessBytes {
 public:
  // Loads and attaches the counter for the calling thread's network
  // namespace; fails where the kernel lacks BPF, BTF or cgroup v2, or the
  // caller may not load programs.
  static fw::Result<std::unique_ptr<ByteCounter>> start();
  ~ByteCounter() override;

  // Every counted process; an ended one leaves the counters as it is read
  // (one whose pid another process has taken unreported).
  std::optional<std::vector<ProcessReading>> read() override;

 private:
  ByteCounter();

  // Declared first, so that it goes after the attachments of its programs.
  std::unique_ptr<process_bytes, void (*)(process_bytes*)> skeleton_;
  bpf::OwnedFd root_;
  bpf::Attachments attached_;
  int processes_ = -1, hosts_ = -1;
};

}  // namespace PurlowFilter
