// New TCP connections through PurlowFilter's netfilter provider against the
// same without it, side by side, inside test namespaces: connections per
// second from one and from four clients, the median and 99th percentile
// connect() time, with the program found by the connect recorder (BPF) and
// through /proc; a bulk transfer on one connection
// (the packets after the first pass the filter's rules without a look); and
// the filter's resident memory after a large block list comes over the link.
// Run as root.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/client.h"
#include "tests/support/netns_kit.h"
#include "tests/support/spawn_kit.h"

namespace {

// How the filter runs in A.
enum class Mode { off, bpf, proc };

// The namespaces, and the filter in A as the mode asks.
class Bed {
 public:
  Bed() : ns("pfb" + std::to_string(getpid() % 100000)) {
    char tmpl[] = "/tmp/purlow-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/state");
    chmod((dir_ + "/state").c_str(), 0700);
    std::ofstream(dir_ + "/state/enabled.json") << "true";
  }
  ~Bed() {
    filtered(false);
    std::filesystem::remove_all(dir_);
  }
  bool filtered(bool on) { return filtered(on ? Mode::bpf : Mode::off); }
  bool filtered(Mode mode) {
    if (mode == Mode::off || (mode != mode_ && pid_ > 0)) stop();
    mode_ = mode;
    if (mode == Mode::off) return true;
    if (pid_ > 0) return true;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    auto args = ns.in_a_network({std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter", "--dir", dir_ + "/state", "--socket",
                         socket(), "--app", test_kit::self_exe(), "--uid", "0", "--owners",
                         mode == Mode::bpf ? "bpf" : "proc"});
    pid_ = test_kit::spawn(args, -1, p[1]);
    ::close(p[1]);
    log_ = fdopen(p[0], "r");  // kept open while it runs: it may write more
    char line[1024];
    bool serving = false;
    while (pid_ > 0 && !serving && fgets(line, sizeof line, log_)) serving = std::string(line).starts_with("Purlow filter: serving");
    return serving;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (log_) fclose(log_);
    log_ = nullptr;
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  std::string socket() const { return dir_ + "/filter.sock"; }

  netns_test::Namespaces ns;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  Mode mode_ = Mode::off;
  FILE* log_ = nullptr;
};

Bed& bed() {
  static Bed b;
  return b;
}

sockaddr_in sink() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(8080);
  inet_pton(AF_INET, "198.18.0.2", &sa.sin_addr);
  return sa;
}

// Opens a connection from namespace A and closes it with a reset (no
// TIME_WAIT to run out of ports); the connect() time goes to `took`.
bool one_connection(std::vector<double>& took) {
  sockaddr_in sa = sink();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto start = std::chrono::steady_clock::now();
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  return ok;
}

void set_up(benchmark::State& state, Mode mode) {
  if (geteuid() != 0 || !bed().ns.ok() || !bed().filtered(mode))
    state.SkipWithError("needs root and the test namespaces (and the filter starting in them)");
}

const char* label(Mode mode) { return mode == Mode::off ? "unfiltered" : mode == Mode::bpf ? "filtered-bpf" : "filtered-proc"; }

// Each client is a thread of its own; the counters of time are the clients'
// average, the rate their sum.
void BM_NewConnections(benchmark::State& state) {
  auto mode = static_cast<Mode>(state.range(0));
  if (state.thread_index() == 0) set_up(state, mode);
  std::vector<double> took;
  bool ok = true;
  netns_test::in_namespace(bed().ns.a, [&] {
    for (auto _ : state) ok = one_connection(took) && ok;
  });
  if (!ok) state.SkipWithError("a connection failed");
  std::sort(took.begin(), took.end());
  state.counters["connections/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!took.empty()) {
    state.counters["median_connect_us"] = benchmark::Counter(took[took.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_connect_us"] = benchmark::Counter(took[took.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  }
  state.SetLabel(label(mode));
}
BENCHMARK(BM_NewConnections)->DenseRange(0, 2)->Threads(1)->Threads(4)->UseRealTime();

// 64 MiB on one connection: every packet but the first after the filter's decision.
void BM_Transfer(benchmark::State& state) {
  bool filter = state.range(0) != 0;
  set_up(state, filter ? Mode::bpf : Mode::off);
  std::vector<char> chunk(1 << 16, 'x');
  constexpr size_t kTotal = 64u << 20;
  netns_test::in_namespace(bed().ns.a, [&] {
    for (auto _ : state) {
      sockaddr_in sa = sink();
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        break;
      }
      for (size_t sent = 0; sent < kTotal;) {
        ssize_t n = ::send(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
    }
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.SetLabel(filter ? "filtered" : "unfiltered");
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->UseRealTime();

// From the page tables (the VmRSS of "status" may lag behind).
double rss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Rss:")) return std::stod(line.substr(4)) / 1024;
  return 0;
}

// A fresh filter is sent a block list of a million names (27 MB) twice by an
// app that stays connected; its resident memory before and after each.
void BM_RssAfterBlocklistPush(benchmark::State& state) {
  set_up(state, Mode::off);
  if (!bed().filtered(true)) return state.SkipWithError("the filter did not start");
  std::string list = "[";
  for (int i = 0; i < 1000000; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "%s\"host-%07d.ads.example\"", i ? "," : "", i);
    list += name;
  }
  list += "]";
  auto client = bridge::LinkClient::connect(bed().socket(), 0);
  if (!client) return state.SkipWithError(client.error().message.c_str());
  auto served = [&] { return (*client)->send(frame::Kind::hello, "") && (*client)->receive(); };
  // Measured after a second answer: the first may come a moment before the
  // pages of the frame are back with the system.
  auto pushed = [&] { return (*client)->send(frame::Kind::set_blocklist, list) && served() && served(); };
  double before = 0, after = 0, again = 0;
  for (auto _ : state) {
    if (!served()) return state.SkipWithError("no answer");
    before = rss_mib(bed().pid());
    if (!pushed()) return state.SkipWithError("no answer");
    after = rss_mib(bed().pid());
    if (!pushed()) return state.SkipWithError("no answer");
    again = rss_mib(bed().pid());
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = after;
  state.counters["rss_after_second_MiB"] = again;
  state.counters["list_MB"] = static_cast<double>(list.size()) / 1e6;
  bed().filtered(false);
}
BENCHMARK(BM_RssAfterBlocklistPush)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
