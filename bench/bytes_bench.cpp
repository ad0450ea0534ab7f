// What counting bytes per process costs: a TCP transfer at 1 Gbit/s over a
// veth pair between test namespaces, with the filter's byte counter attached
// and without it. Reports the CPU this process spent per second of transfer
// (sender and the test host's reader; the veth's softirq work runs in their
// context) as a share of one core, and, with the counter, the programs' own
// run time from the kernel's BPF statistics. Run as root.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <bpf/bpf.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "extension/byte_counter.h"
#include "tests/support/netns_kit.h"

namespace {

constexpr double kRate = 125e6;  // bytes per second: 1 Gbit/s
constexpr double kSeconds = 2;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sends at kRate for kSeconds to the test host's sink; false when it could not connect.
bool transfer() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8080);
  inet_pton(AF_INET, "198.18.0.2", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  std::string chunk(65536, 'x');
  double start = now(), sent = 0;
  while (sent < kRate * kSeconds) {
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<double>(n);
    double due = start + sent / kRate - now();
    if (due > 0) std::this_thread::sleep_for(std::chrono::duration<double>(due));
  }
  ::shutdown(fd, SHUT_WR);
  char c;
  ::recv(fd, &c, 1, 0);
  ::close(fd);
  return true;
}

// The run time (ns) of the cgroup programs loaded after `after_id`.
uint64_t programs_run_ns(uint32_t after_id) {
  uint64_t total = 0;
  for (uint32_t id = after_id; bpf_prog_get_next_id(id, &id) == 0;) {
    int fd = bpf_prog_get_fd_by_id(id);
    if (fd < 0) continue;
    bpf_prog_info info{};
    uint32_t len = sizeof info;
    if (bpf_obj_get_info_by_fd(fd, &info, &len) == 0 &&
        (info.type == BPF_PROG_TYPE_CGROUP_SKB || info.type == BPF_PROG_TYPE_CGROUP_SOCK))
      total += info.run_time_ns;
    ::close(fd);
  }
  return total;
}

uint32_t last_program_id() {
  uint32_t id = 0;
  while (bpf_prog_get_next_id(id, &id) == 0) {
  }
  return id;
}

void BM_CountingCost(benchmark::State& state) {
  if (geteuid() != 0) return state.SkipWithError("needs root");
  bool counting = state.range(0) != 0;
  netns_test::Namespaces ns("pbb" + std::to_string(getpid() % 100000));
  if (!ns.ok()) return state.SkipWithError("no namespaces");
  uint32_t before = last_program_id();
  int stats = counting ? bpf_enable_stats(BPF_STATS_RUN_TIME) : -1;
  std::unique_ptr<PurlowFilter::ByteCounter> counter;
  if (counting && !netns_test::in_namespace(ns.a, [&] {
        if (auto c = PurlowFilter::ByteCounter::start()) counter = std::move(*c);
      }))
    return state.SkipWithError("cannot enter the namespace");
  if (counting && !counter) return state.SkipWithError("the byte counter does not load");
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = cpu_seconds(), w0 = now();
    bool ok = false;
    netns_test::in_namespace(ns.a, [&] { ok = transfer(); });
    if (!ok) return state.SkipWithError("transfer failed");
    cpu += cpu_seconds() - c0;
    wall += now() - w0;
  }
  state.counters["core_share"] = cpu / wall;
  if (counting) state.counters["programs_core_share"] = static_cast<double>(programs_run_ns(before)) / 1e9 / wall;
  if (stats >= 0) ::close(stats);
}
BENCHMARK(BM_CountingCost)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
