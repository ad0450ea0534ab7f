// New TCP connections through PurlowFilter's netfilter provider against the
// same without it, side by side, inside test namespaces: for one and for four
// clients, the rate unfiltered and filtered, their ratio, and the connect()
// time the filter adds at the median and the 99th percentile, with the
// program found by the connect recorder (BPF) and through /proc; a bulk
// transfer on one connection (the packets after the first pass the filter's
// rules without a look); datagrams on one UDP socket; connections each from a new process (a small
// program started for each one, so the filter meets a process it has not
// seen every time); and the filter's resident memory after a large block
// list comes over the link. Run as root. Each side of a comparison
// runs for --benchmark_min_time (2 s when not given).
//
// Five runs, with the min, median and max of every figure (one command line;
// NewProcesses for the connections from new processes):
//   filter_netns_bench --benchmark_filter=SideBySide --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/client.h"
#include "tests/support/app_relay_kit.h"
#include "tests/support/app_group_kit.h"
#include "tests/support/netns_kit.h"
#include "tests/support/spawn_kit.h"

namespace {

// How the filter runs in A: off; programs found by BPF or through /proc, a
// queue per processor; or by BPF with one queue read by one thread (its
// batched reads and verdicts alone).
enum class Mode { off, bpf, proc, one_queue };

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
                         socket(), "--app", installed_.path(), "--uid", "0", "--owners",
                         mode == Mode::proc ? "proc" : "bpf"});
    if (mode == Mode::one_queue) args.insert(args.end(), {"--readers", "1"});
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
  std::string state() const { return dir_ + "/state"; }

  // The app the filter serves, installed as the app is.
  test_kit::AppGroup installed_{test_kit::app_program()};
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

// How long each side of a comparison runs: --benchmark_min_time, 2 s when not given.
double phase_seconds = 2;

// New connections from `clients` threads in A for `phase_seconds`.
struct Phase {
  double per_second = 0;
  std::vector<double> took;  // every connect() time, µs, sorted
  bool ok = true;
};

Phase connect_for(int clients) {
  using clock = std::chrono::steady_clock;
  // The first connection is left out: the filter, just started, meets its
  // caches cold (and a new namespace its neighbours).
  std::vector<double> first;
  netns_test::in_namespace(bed().ns.a, [&] { one_connection(first); });
  std::vector<std::vector<double>> took(static_cast<size_t>(clients));
  std::atomic<bool> ok = true;
  auto start = clock::now();
  auto until = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(phase_seconds));
  std::vector<std::thread> threads;
  for (auto& mine : took)
    threads.emplace_back([&ok, &mine, until] {
      bool entered = netns_test::in_namespace(bed().ns.a, [&] {
        while (clock::now() < until)
          if (!one_connection(mine)) ok = false;
      });
      if (!entered) ok = false;
    });
  for (auto& t : threads) t.join();
  Phase p;
  for (auto& mine : took) p.took.insert(p.took.end(), mine.begin(), mine.end());
  std::sort(p.took.begin(), p.took.end());
  p.per_second = static_cast<double>(p.took.size()) / std::chrono::duration<double>(clock::now() - start).count();
  p.ok = ok && !p.took.empty();
  return p;
}

double at(const std::vector<double>& sorted, double q) { return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; }

// Connections that took a second or more: their SYN was sent again.
double retried(const std::vector<double>& sorted) {
  return static_cast<double>(sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), 1e6));
}

double load_1min() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// For one and for four clients, each a thread of its own: new connections
// without the filter, then with it in the given mode, over the same time,
// and what the filter costs: the ratio of the rates and the connect() time
// it adds at the median and the 99th percentile (over every client's
// connections). load_1min is the machine's load average as it ends.
// The counts `retried` are of the connections that took a second or more
// (a SYN sent again), which would skew every other figure.
void BM_SideBySide(benchmark::State& state, Mode mode) {
  int clients = static_cast<int>(state.range(0));
  set_up(state, Mode::off);
  for (auto _ : state) {
    Phase off = connect_for(clients);
    if (!bed().filtered(mode)) return state.SkipWithError("the filter did not start");
    Phase on = connect_for(clients);
    if (!off.ok || !on.ok) return state.SkipWithError("a connection failed");
    state.counters["unfiltered/s"] = off.per_second;
    state.counters["filtered/s"] = on.per_second;
    state.counters["ratio"] = on.per_second / off.per_second;
    state.counters["unfiltered_median_us"] = at(off.took, 0.5);
    state.counters["unfiltered_p99_us"] = at(off.took, 0.99);
    state.counters["added_median_us"] = at(on.took, 0.5) - at(off.took, 0.5);
    state.counters["added_p99_us"] = at(on.took, 0.99) - at(off.took, 0.99);
    state.counters["unfiltered_retried"] = retried(off.took);
    state.counters["filtered_retried"] = retried(on.took);
  }
  state.counters["load_1min"] = load_1min();
  state.SetLabel(mode == Mode::bpf ? "owners bpf" : mode == Mode::proc ? "owners proc" : "owners bpf, one queue");
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// With --benchmark_repetitions=N, min and max join the mean, median and spread.
void side_by_side(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->ArgName("clients")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  b->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}
BENCHMARK_CAPTURE(BM_SideBySide, bpf, Mode::bpf)->Apply(side_by_side);
BENCHMARK_CAPTURE(BM_SideBySide, proc, Mode::proc)->Apply(side_by_side);
BENCHMARK_CAPTURE(BM_SideBySide, one_queue, Mode::one_queue)->Apply(side_by_side);

// The CPU time the filter's threads have used so far, in µs.
double cpu_us(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1000;
}

// New connections for `seconds`, each made by a program started for it in A
// (fork and exec), one after another; the connect() time each reports.
Phase spawn_for(double seconds) {
  using clock = std::chrono::steady_clock;
  const std::string program = std::string(PURLOW_BIN_DIR) + "/bench/filter_connect_once";
  Phase p;
  auto start = clock::now();
  auto until = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  bool entered = netns_test::in_namespace(bed().ns.a, [&] {
    while (clock::now() < until) {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) return void(p.ok = false);
      pid_t child = test_kit::spawn({program}, out[1]);
      ::close(out[1]);
      char line[64] = {};
      ssize_t n = child > 0 ? ::read(out[0], line, sizeof line - 1) : -1;
      ::close(out[0]);
      int status = 0;
      if (child > 0) waitpid(child, &status, 0);
      double us = n > 0 ? std::strtod(line, nullptr) : -1;
      if (us < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) p.ok = false;
      p.took.push_back(us);
    }
  });
  std::sort(p.took.begin(), p.took.end());
  p.per_second = static_cast<double>(p.took.size()) / std::chrono::duration<double>(clock::now() - start).count();
  p.ok = p.ok && entered && !p.took.empty();
  return p;
}

// How long each side warms up, its connections not counted.
constexpr double kWarmUpSeconds = 0.5;

// Every connection from a new process: without the filter, then with it, and
// the connect() time it adds at the median and the 99th percentile, with the
// filter's CPU time per connection (all its threads).
// Each side first runs the same program for kWarmUpSeconds, not counted: the
// filter, just started, still makes its BPF maps' pages resident, examines
// the program's file the first time (its path, folders and package), takes
// its first buffers; the namespace meets its neighbours. What is measured is
// a filter that runs, meeting processes it has never seen of a program it has.
void BM_NewProcesses(benchmark::State& state, Mode mode) {
  set_up(state, Mode::off);
  for (auto _ : state) {
    Phase off_warm = spawn_for(kWarmUpSeconds);
    Phase off = spawn_for(phase_seconds);
    if (!bed().filtered(mode)) return state.SkipWithError("the filter did not start");
    Phase on_warm = spawn_for(kWarmUpSeconds);
    double cpu_before = cpu_us(bed().pid());
    Phase on = spawn_for(phase_seconds);
    double cpu = cpu_us(bed().pid()) - cpu_before;
    if (!off_warm.ok || !off.ok || !on_warm.ok || !on.ok) return state.SkipWithError("a connection failed");
    state.counters["unfiltered/s"] = off.per_second;
    state.counters["filtered/s"] = on.per_second;
    state.counters["unfiltered_median_us"] = at(off.took, 0.5);
    state.counters["added_median_us"] = at(on.took, 0.5) - at(off.took, 0.5);
    state.counters["added_p99_us"] = at(on.took, 0.99) - at(off.took, 0.99);
    state.counters["filter_cpu_us_per_connection"] = cpu / static_cast<double>(on.took.size());
    state.counters["filtered_retried"] = retried(on.took);
  }
  state.counters["load_1min"] = load_1min();
  state.SetLabel(mode == Mode::bpf ? "owners bpf" : "owners proc");
}
void new_processes(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  b->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}
BENCHMARK_CAPTURE(BM_NewProcesses, bpf, Mode::bpf)->Apply(new_processes);
BENCHMARK_CAPTURE(BM_NewProcesses, proc, Mode::proc)->Apply(new_processes);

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

// Datagrams on one UDP socket, each echoed by B, one round trip an
// iteration: without the filter, then with it finding programs by BPF (every
// datagram after the first is checked for its socket in the kernel) and
// through /proc (every one after the first passes its queue, to be let go
// only from the socket the flow was allowed for).
void BM_UdpEcho(benchmark::State& state) {
  const Mode modes[] = {Mode::off, Mode::bpf, Mode::proc};
  Mode mode = modes[state.range(0)];
  set_up(state, mode);
  netns_test::in_namespace(bed().ns.a, [&] {
    sockaddr_in sa = sink();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    char echo[16];
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    for (auto _ : state)
      if (!ok || ::send(fd, "ping", 4, 0) != 4 || ::recv(fd, echo, sizeof echo, 0) <= 0) {
        state.SkipWithError("no echo");
        break;
      }
    ::close(fd);
  });
  state.SetLabel(mode == Mode::off ? "unfiltered" : mode == Mode::bpf ? "owners bpf" : "owners proc");
}
BENCHMARK(BM_UdpEcho)
    ->DenseRange(0, 2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

// From the page tables (the VmRSS of "status" may lag behind).
double rss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Rss:")) return std::stod(line.substr(4)) / 1024;
  return 0;
}

// The largest resident size since the last reset_peak.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A million names: regular ones that share most of their text (arg 0), or
// names of many shapes under many domains, as a real list has (arg 1).
std::vector<std::string> million_names(bool varied) {
  std::vector<std::string> names;
  names.reserve(1000000);
  static const char* const kTlds[] = {"com", "net", "org", "io", "de", "co.uk", "info", "ru", "xyz", "fr"};
  uint64_t x = 88172645463325252ull;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  auto word = [&](size_t len) {
    std::string w;
    for (size_t i = 0; i < len; ++i) w += static_cast<char>('a' + next() % 26);
    return w;
  };
  std::vector<std::string> domains;
  for (int i = 0; i < 50000; ++i) domains.push_back(word(4 + next() % 10) + "." + kTlds[next() % 10]);
  for (int i = 0; i < 1000000; ++i) {
    char name[40];
    if (!varied) std::snprintf(name, sizeof name, "host-%07d.ads.example", i);
    names.push_back(varied ? word(2 + next() % 9) + (next() % 3 ? "." : "-" + word(3) + ".") + domains[next() % domains.size()] : name);
  }
  return names;
}

// A fresh filter is sent a block list of a million names twice by an app
// that stays connected: its resident growth once each list is held and its
// peak while taking each, against the names' text and the JSON pushed.
void BM_RssAfterBlocklistPush(benchmark::State& state) {
  set_up(state, Mode::off);
  std::filesystem::remove(bed().state() + "/blocklist.json");  // the last run's, which a start would load
  if (!bed().filtered(true)) return state.SkipWithError("the filter did not start");
  std::string list = "[";
  size_t text = 0;
  for (const std::string& name : million_names(state.range(0) != 0)) {
    list += (list.size() > 1 ? ",\"" : "\"") + name + "\"";
    text += name.size();
  }
  list += "]";
  auto client = bridge::LinkClient::connect(test_kit::start_app(bed().installed_.path(), bed().socket()), 0);
  if (!client) return state.SkipWithError(client.error().message.c_str());
  auto served = [&] { return (*client)->send(frame::Kind::hello, "") && (*client)->receive(); };
  // Measured after a second answer: the first may come a moment before the
  // pages of the frame are back with the system.
  auto pushed = [&] { return (*client)->send(frame::Kind::set_blocklist, list) && served() && served(); };
  double before = 0, after = 0, again = 0, peak = 0, peak_again = 0;
  for (auto _ : state) {
    if (!served()) return state.SkipWithError("no answer");
    before = rss_mib(bed().pid());
    reset_peak(bed().pid());
    if (!pushed()) return state.SkipWithError("no answer");
    after = rss_mib(bed().pid());
    peak = peak_mib(bed().pid());
    reset_peak(bed().pid());
    if (!pushed()) return state.SkipWithError("no answer");
    again = rss_mib(bed().pid());
    peak_again = peak_mib(bed().pid());
  }
  const double text_mib = static_cast<double>(text) / (1 << 20), json_mib = static_cast<double>(list.size()) / (1 << 20);
  state.counters["rss_before_MiB"] = before;
  state.counters["text_MiB"] = text_mib;
  state.counters["json_MiB"] = json_mib;
  state.counters["held_MiB"] = after - before;
  state.counters["held_per_text"] = (after - before) / text_mib;
  state.counters["held_per_json"] = (after - before) / json_mib;
  state.counters["held_second_per_text"] = (again - before) / text_mib;
  state.counters["peak_MiB"] = peak;
  state.counters["peak_per_text"] = (peak - before) / text_mib;
  state.counters["peak_per_json"] = (peak - before) / json_mib;
  state.counters["peak_second_per_text"] = (peak_again - before) / text_mib;
  state.SetLabel(state.range(0) ? "varied names" : "regular names");
  bed().filtered(false);
}
BENCHMARK(BM_RssAfterBlocklistPush)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

// --benchmark_min_time also sets how long each side of a comparison runs.
double min_time(int argc, char** argv, double fallback) {
  const std::string flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(flag)) return std::strtod(argv[i] + flag.size(), nullptr);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  phase_seconds = min_time(argc, argv, phase_seconds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
