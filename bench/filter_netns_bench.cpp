// New TCP connections through PurlowFilter's netfilter provider against the
// same without it, side by side, inside test namespaces: for one and for four
// clients, the rate unfiltered and filtered, their ratio, and the connect()
// time the filter adds at the median and the 99th percentile, with the
// program found by the connect recorder (BPF) and through /proc; a bulk
// transfer on one connection (the packets after the first pass the filter's
// rules without a look); datagrams on one UDP socket; connections each from a new process (a small
// program, or a packaged one, started for each one, so the filter meets a
// process it has not seen every time); the filter's resident memory after a large block list
// comes over the link, and the time it takes; a start with such a list
// stored; and its memory under floods of new programs, flows, held
// questions and names, and of short processes with a reader of the byte
// counters that stopped. Run as root. Each side of a comparison
// runs for --benchmark_min_time (2 s when not given).
//
// Five runs, with the min, median and max of every figure (one command line;
// NewProcesses for the connections from new processes):
//   filter_netns_bench --benchmark_filter=SideBySide --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// Idle for the filter at rest; PURLOW_BENCH_FILTER=PATH runs another build's filter.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/client.h"
#include "link/counters.h"
#include "tests/support/app_relay_kit.h"
#include "tests/support/app_group_kit.h"
#include "tests/support/netns_kit.h"
#include "tests/support/spawn_kit.h"

namespace {

// How the filter runs in A: off; programs found by BPF or through /proc, a
// queue per processor; or by BPF with one queue read by one thread (its
// batched reads and verdicts alone).
enum class Mode { off, bpf, proc, one_queue };

// The filter this build made, or the one PURLOW_BENCH_FILTER names (another
// build's, for figures before and after a change in one run).
std::string filter_program() {
  const char* other = std::getenv("PURLOW_BENCH_FILTER");
  return other && *other ? other : std::string(PURLOW_BIN_DIR) + "/extension/PurlowFilter";
}

// The namespaces, and the filter in A as the mode asks.
class Bed {
 public:
  Bed() : ns("pfb" + std::to_string(getpid() % 100000)) {
    char tmpl[] = "/tmp/purlow-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/state");
    chmod((dir_ + "/state").c_str(), 0700);
    std::ofstream(dir_ + "/state/enabled.json") << "true";
    std::ofstream(dir_ + "/resolv.conf") << "nameserver 198.18.0.2\n";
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
    auto args = ns.in_a_network({"/usr/bin/env", "NOTIFY_SOCKET=" + notify(), filter_program(),
                                 "--dir", dir_ + "/state", "--socket", socket(), "--app", installed_.path(), "--uid", "0",
                                 "--resolvers", dir_ + "/resolv.conf", "--owners", mode == Mode::proc ? "proc" : "bpf"});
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
  std::string dir() const { return dir_; }

  // Where it tells that it is ready, as to a service manager.
  std::string notify() const { return dir_ + "/notify.sock"; }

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

// The filter's CPU time so far, in ms, as an outside sampler sees it (the
// process's CPU clock: all its threads, those that ended included).
double process_cpu_ms(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// For one and for four clients, each a thread of its own: new connections
// without the filter, then with it in the given mode, over the same time,
// and what the filter costs: the ratio of the rates and the connect() time
// it adds at the median and the 99th percentile (over every client's
// connections), and the filter's CPU time per connection (after the first,
// each one a repeat: one process to one address). load_1min is the
// machine's load average as it ends.
// The counts `retried` are of the connections that took a second or more
// (a SYN sent again), which would skew every other figure.
void BM_SideBySide(benchmark::State& state, Mode mode) {
  int clients = static_cast<int>(state.range(0));
  set_up(state, Mode::off);
  for (auto _ : state) {
    Phase off = connect_for(clients);
    if (!bed().filtered(mode)) return state.SkipWithError("the filter did not start");
    double cpu = process_cpu_ms(bed().pid());
    Phase on = connect_for(clients);
    cpu = process_cpu_ms(bed().pid()) - cpu;
    if (!off.ok || !on.ok) return state.SkipWithError("a connection failed");
    state.counters["filter_cpu_us_per_connection"] = cpu * 1e3 / static_cast<double>(on.took.size());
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

// The program each new process of the new-process benchmark runs.
enum class Program {
  built,     // the connect program where the build put it, linked dynamically
  static_,   // the same linked statically (it maps no library), in a folder of root's alone
  sealed,    // the dynamic one there: file and folders root's alone, as under /usr/bin
  packaged,  // the shell a package installed (/bin/bash), connecting through /dev/tcp
};

const char* program_label(Program p) {
  switch (p) {
    case Program::built: return "dynamic, build folder";
    case Program::static_: return "static, root's folder";
    case Program::sealed: return "dynamic, root's folder";
    case Program::packaged: return "packaged shell";
  }
  return "";
}

// A folder of root's alone, 0755 as /usr/bin is, with copies of the connect
// programs in it (0755, root's); removed at exit.
class RootFolder {
 public:
  RootFolder() {
    char tmpl[] = "/opt/purlow-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    ok_ = chmod(dir_.c_str(), 0755) == 0;
    for (const char* name : {"filter_connect_once", "filter_connect_once_static"}) {
      std::error_code ec;
      std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/bench/" + name, program(name), ec);
      ok_ = ok_ && !ec && chmod(program(name).c_str(), 0755) == 0;
    }
  }
  ~RootFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string program(const std::string& name) const { return dir_ + "/" + name; }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

RootFolder& root_folder() {
  static RootFolder f;
  return f;
}

std::vector<std::string> command_of(Program p) {
  switch (p) {
    case Program::built: return {std::string(PURLOW_BIN_DIR) + "/bench/filter_connect_once"};
    case Program::static_: return {root_folder().program("filter_connect_once_static")};
    case Program::sealed: return {root_folder().program("filter_connect_once")};
    case Program::packaged: return {"/bin/bash", "-c", "exec 3<>/dev/tcp/198.18.0.2/8080"};
  }
  return {};
}

// How many programs run at once, each started as the one before it ends: on
// a busy machine a process waits its turn to run, and one at a time would
// give the filter too few connections to share out its idle time.
constexpr int kSpawners = 4;

// One program started in A and waited for: the connect() time it reports, or,
// from one that reports none (the shell), its life from spawn to exit; -1
// when it failed.
double spawn_one(const std::vector<std::string>& command) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  auto born = std::chrono::steady_clock::now();
  pid_t child = test_kit::spawn(command, out[1]);
  ::close(out[1]);
  char line[64] = {};
  ssize_t n = child > 0 ? ::read(out[0], line, sizeof line - 1) : -1;
  ::close(out[0]);
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  double life = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - born).count();
  return n > 0 ? std::strtod(line, nullptr) : life;
}

// New connections for `seconds`, each made by a program started for it in A
// (fork and exec), kSpawners at a time.
Phase spawn_for(double seconds, const std::vector<std::string>& command) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto until = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::vector<double>> took(kSpawners);
  std::atomic<bool> ok = true;
  std::vector<std::thread> threads;
  for (auto& mine : took)
    threads.emplace_back([&, until] {
      bool entered = netns_test::in_namespace(bed().ns.a, [&] {
        do mine.push_back(spawn_one(command));  // one at least, however short the phase
        while (clock::now() < until);
      });
      if (!entered) ok = false;
    });
  for (auto& t : threads) t.join();
  Phase p;
  for (auto& mine : took) p.took.insert(p.took.end(), mine.begin(), mine.end());
  std::sort(p.took.begin(), p.took.end());
  p.per_second = static_cast<double>(p.took.size()) / std::chrono::duration<double>(clock::now() - start).count();
  p.ok = ok && !p.took.empty() && p.took.front() >= 0;
  return p;
}

// How long each side warms up, its connections not counted.
constexpr double kWarmUpSeconds = 0.5;

// The filter's CPU time over `seconds` with nothing to filter, µs a second:
// its timers and the connection tracking it reads.
double idle_cpu_us_per_second(double seconds) {
  using clock = std::chrono::steady_clock;
  double before = cpu_us(bed().pid());
  auto start = clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (cpu_us(bed().pid()) - before) / std::chrono::duration<double>(clock::now() - start).count();
}

// Every connection from a new process: without the filter, then with it, and
// the connect() time it adds at the median and the 99th percentile, with the
// filter's CPU time per connection (all its threads), less what it spends
// idle over as long: a process that starts slowly (one linked dynamically,
// on a loaded machine) makes fewer connections a second, over which the
// filter's timers would otherwise be shared.
// Each side first runs the same program for kWarmUpSeconds, not counted: the
// filter, just started, still makes its BPF maps' pages resident, examines
// the program's file the first time (its path, folders and package), takes
// its first buffers; the namespace meets its neighbours. What is measured is
// a filter that runs, meeting processes it has never seen of a program it has.
// The program is one of Program (arg 0): the last two are a packaged
// program's new process; the shell's figures are of its whole life, as it
// reports no connect() time.
void BM_NewProcesses(benchmark::State& state, Mode mode) {
  set_up(state, Mode::off);
  const auto program = static_cast<Program>(state.range(0));
  if (!root_folder().ok()) return state.SkipWithError("cannot make a folder of root's under /opt");
  const auto command = command_of(program);
  for (auto _ : state) {
    Phase off_warm = spawn_for(kWarmUpSeconds, command);
    Phase off = spawn_for(phase_seconds, command);
    if (!bed().filtered(mode)) return state.SkipWithError("the filter did not start");
    Phase on_warm = spawn_for(kWarmUpSeconds, command);
    double idle = idle_cpu_us_per_second(phase_seconds);
    double cpu_before = cpu_us(bed().pid());
    auto start = std::chrono::steady_clock::now();
    Phase on = spawn_for(phase_seconds, command);
    double cpu = cpu_us(bed().pid()) - cpu_before;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!off_warm.ok || !off.ok || !on_warm.ok || !on.ok) return state.SkipWithError("a connection failed");
    auto n = static_cast<double>(on.took.size());
    state.counters["unfiltered/s"] = off.per_second;
    state.counters["filtered/s"] = on.per_second;
    state.counters["unfiltered_median_us"] = at(off.took, 0.5);
    state.counters["added_median_us"] = at(on.took, 0.5) - at(off.took, 0.5);
    state.counters["added_p99_us"] = at(on.took, 0.99) - at(off.took, 0.99);
    state.counters["filter_cpu_us_per_connection"] = (cpu - idle * seconds) / n;
    state.counters["filter_cpu_us_per_connection_with_idle"] = cpu / n;
    state.counters["filter_idle_cpu_us/s"] = idle;
    state.counters["filtered_retried"] = retried(on.took);
  }
  state.counters["load_1min"] = load_1min();
  state.SetLabel(std::string(mode == Mode::bpf ? "owners bpf, " : "owners proc, ") + program_label(program));
}
void new_processes(benchmark::internal::Benchmark* b) {
  b->DenseRange(0, 3)->ArgName("program")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  b->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}
BENCHMARK_CAPTURE(BM_NewProcesses, bpf, Mode::bpf)->Apply(new_processes);
BENCHMARK_CAPTURE(BM_NewProcesses, proc, Mode::proc)->Apply(new_processes);

// The filter at rest: filtering on, a stored rules table, no app connected
// and no traffic. From kSettleSeconds after it serves, over kIdleSeconds:
// its CPU time (process_cpu_ms) and how often its threads were put on a
// processor (schedstat, the threads alive at the end).
constexpr int kSettleSeconds = 10, kIdleSeconds = 60;

double runs_on_cpu(pid_t pid) {
  double runs = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0, waited = 0, n = 0;
    if (in >> on_cpu >> waited >> n) runs += n;
  }
  return runs;
}


void BM_Idle(benchmark::State& state, Mode mode) {
  set_up(state, Mode::off);
  std::ofstream(bed().state() + "/rules.json")
      << R"({"apps":{"Mail":{"hosts":{"mail.example.org":true}},"Music":{"any":false,"hosts":{}}},"known":["Mail","Music"]})";
  for (auto _ : state) {
    if (!bed().filtered(mode)) return state.SkipWithError("the filter did not start");
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    double cpu = process_cpu_ms(bed().pid()), runs = runs_on_cpu(bed().pid());
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    state.counters["cpu_ms_per_min"] = (process_cpu_ms(bed().pid()) - cpu) * 60 / kIdleSeconds;
    state.counters["wakes_per_min"] = (runs_on_cpu(bed().pid()) - runs) * 60 / kIdleSeconds;
    bed().filtered(false);  // the next repetition meets a fresh filter
  }
  std::filesystem::remove(bed().state() + "/rules.json");
  state.counters["load_1min"] = load_1min();
  state.SetLabel(mode == Mode::bpf ? "owners bpf" : "owners proc");
}
void once_each(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  b->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}
BENCHMARK_CAPTURE(BM_Idle, bpf, Mode::bpf)->Apply(once_each);
BENCHMARK_CAPTURE(BM_Idle, proc, Mode::proc)->Apply(once_each);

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

// The processor time process `pid` took, with that of the children it waited
// for (iptables), in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;  // up to utime
  long ticks = 0;
  for (int field = 14; field <= 17; ++field) {  // utime, stime, cutime, cstime
    long t = 0;
    fields >> t;
    ticks += t;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
// peak while taking each, against the names' text and the JSON pushed, and
// the time from sending the first until it is in force.
void BM_RssAfterBlocklistPush(benchmark::State& state) {
  set_up(state, Mode::off);
  std::filesystem::remove(bed().state() + "/blocklist.bin");  // the last run's, which a start would load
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
  double before = 0, after = 0, again = 0, peak = 0, peak_again = 0, took = 0;
  for (auto _ : state) {
    if (!served()) return state.SkipWithError("no answer");
    before = rss_mib(bed().pid());
    reset_peak(bed().pid());
    auto start = std::chrono::steady_clock::now();
    if (!pushed()) return state.SkipWithError("no answer");
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    after = rss_mib(bed().pid());
    peak = peak_mib(bed().pid());
    reset_peak(bed().pid());
    if (!pushed()) return state.SkipWithError("no answer");
    again = rss_mib(bed().pid());
    peak_again = peak_mib(bed().pid());
  }
  const double text_mib = static_cast<double>(text) / (1 << 20), json_mib = static_cast<double>(list.size()) / (1 << 20);
  state.counters["push_s"] = took;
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

// Runs `argv` in A with its output dropped, and waits for it; true when it
// ended well.
bool run_in_a(const std::vector<std::string>& argv) {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t child = -1;
  netns_test::in_namespace(bed().ns.a, [&] { child = test_kit::spawn(argv, null); });
  ::close(null);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `n` copies of the connecting program, each another program to the filter.
std::vector<std::string> program_copies(size_t n) {
  const std::string dir = bed().dir() + "/programs";
  std::filesystem::create_directories(dir);
  std::vector<std::string> copies;
  for (size_t i = 0; i < n; ++i) {
    copies.push_back(dir + "/p" + std::to_string(i));
    std::filesystem::copy_file(std::string(PURLOW_BIN_DIR) + "/bench/filter_connect_once", copies.back(),
                               std::filesystem::copy_options::skip_existing);
  }
  return copies;
}

// Each of `programs` makes one connection, eight at a time.
bool run_each(const std::vector<std::string>& programs) {
  std::atomic<size_t> next = 0;
  std::atomic<bool> ok = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (size_t i = next++; i < programs.size(); i = next++)
        if (!run_in_a({programs[i]})) ok = false;
    });
  for (auto& t : threads) t.join();
  return ok;
}

// `n` DNS questions for new names, each answered by B's resolver.
bool ask_names(int n) {
  bool ok = true;
  netns_test::in_namespace(bed().ns.a, [&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, "198.18.0.2", &sa.sin_addr);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    for (int i = 0; ok && i < n; ++i) {
      std::string label = "n" + std::to_string(i);
      std::string q = std::string("\0\0\1\0\0\1\0\0\0\0\0\0", 12);
      q[0] = static_cast<char>(i >> 8);
      q[1] = static_cast<char>(i & 255);
      q += static_cast<char>(label.size()) + label + "\5flood\4test" + std::string("\0\0\1\0\1", 5);
      char answer[512];
      ok = ::send(fd, q.data(), q.size(), 0) > 0 && ::recv(fd, answer, sizeof answer, 0) > 0;
    }
    ::close(fd);
  });
  return ok;
}

// The app's end of the link, its frames read as they come (the filter
// would otherwise keep its events queued for it); rules are in force once
// `push` returns.
class App {
 public:
  bool connect() {
    auto c = bridge::LinkClient::connect(test_kit::start_app(bed().installed_.path(), bed().socket()), 0);
    if (!c) return false;
    client_ = std::move(*c);
    reader_ = std::thread([this] {
      while (auto f = client_->receive())
        if (f->kind == frame::Kind::hello_reply) {
          std::lock_guard lock(m_);
          ++replies_;
          cv_.notify_all();
        }
    });
    return push(R"({"apps":{}})");
  }
  ~App() {
    if (client_) client_->close();
    if (reader_.joinable()) reader_.join();
  }
  // The filter reads a link's frames in order: the hello's answer comes once it took the rules.
  bool push(const std::string& rules) {
    std::unique_lock lock(m_);
    int seen = replies_;
    if (!client_->send(frame::Kind::set_rules, rules) || !client_->send(frame::Kind::hello, "")) return false;
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return replies_ > seen; });
  }

 private:
  std::unique_ptr<bridge::LinkClient> client_;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  int replies_ = 0;
};

// A fresh filter, steady (its app connected, a few connections and names
// behind it), then flooded: 3,000 new programs with a connection each; then,
// at once, 1,000 questions held for the app (connections of a program it has
// not met, to as many addresses), 60,000 datagrams and 20,000 TCP
// connections to new addresses from a program it lets through, and 25,000
// names from the resolver. Its resident memory steady, its peak during the
// floods, after them, and the peak against the steady figure.
void BM_FloodMemory(benchmark::State& state) {
  set_up(state, Mode::off);
  const std::string spray = std::string(PURLOW_BIN_DIR) + "/bench/filter_connect_once";
  auto programs = program_copies(3001);
  const std::string asker = programs.back();
  programs.pop_back();
  // 10.64/10 is out beyond B, which drops it: every connection stays a new one.
  netns_test::run({"/usr/sbin/ip", "-n", bed().ns.a, "route", "replace", "10.64.0.0/10", "via", "198.18.0.2"});
  double steady = 0, peak = 0, after = 0;
  for (auto _ : state) {
    if (!bed().filtered(true)) return state.SkipWithError("the filter did not start");
    App app;
    if (!app.connect() || !run_each({spray, spray, spray}) || !ask_names(100)) return state.SkipWithError("no steady filter");
    steady = rss_mib(bed().pid());
    reset_peak(bed().pid());
    bool ok = run_each(programs);
    ok = ok && app.push(R"({"apps":{"filter_connect_once":{"any":true}},"known":["filter_connect_once"]})");
    std::vector<std::thread> floods;
    std::atomic<bool> flooded = true;
    auto flood = [&](std::function<bool()> f) { floods.emplace_back([&flooded, f] { flooded = f() && flooded; }); };
    flood([&] { return run_in_a({asker, "tcp", "1000", "10.64.0.1"}); });
    flood([&] { return run_in_a({spray, "udp", "60000", "10.80.0.1"}); });
    flood([&] { return run_in_a({spray, "tcp", "20000", "10.96.0.1"}); });
    flood([&] { return ask_names(25000); });
    for (auto& t : floods) t.join();
    peak = peak_mib(bed().pid());
    after = rss_mib(bed().pid());
    if (!ok || !flooded) return state.SkipWithError("a flood failed");
    bed().filtered(false);  // the next repetition meets a fresh filter
  }
  state.counters["steady_MiB"] = steady;
  state.counters["peak_MiB"] = peak;
  state.counters["after_MiB"] = after;
  state.counters["peak_per_steady"] = peak / steady;
}
BENCHMARK(BM_FloodMemory)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

// `n` processes from A, each sending one datagram to B and ending at once
// (64 at most not reaped yet).
bool short_processes(int n) {
  bool ok = true;
  bool entered = netns_test::in_namespace(bed().ns.a, [&] {
    sockaddr_in to = sink();
    to.sin_port = htons(9);
    std::deque<pid_t> unreaped;
    for (int i = 0; i < n && ok; ++i) {
      pid_t child = ::fork();
      if (child == 0) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        (void)::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::_exit(0);
      }
      ok = child > 0;
      if (ok) unreaped.push_back(child);
      for (; unreaped.size() > 64; unreaped.pop_front()) waitpid(unreaped.front(), nullptr, 0);
    }
    for (pid_t child : unreaped) waitpid(child, nullptr, 0);
  });
  return ok && entered;
}

// A process in A that sends `bytes` to B's sink and ends; its pid, or -1.
pid_t transfer(size_t bytes) {
  pid_t child = -1;
  netns_test::in_namespace(bed().ns.a, [&] {
    child = ::fork();
    if (child != 0) return;
    sockaddr_in sa = sink();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ::_exit(1);
    static char chunk[65536];
    for (size_t left = bytes; left > 0;) {
      ssize_t n = ::send(fd, chunk, std::min(left, sizeof chunk), MSG_NOSIGNAL);
      if (n <= 0) ::_exit(1);
      left -= static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    ::_exit(0);
  });
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && status == 0 ? child : -1;
}

// A link that reads the byte counters alone, as the app's sampler does.
std::unique_ptr<bridge::LinkClient> counters_reader(const std::string& name) {
  auto c = bridge::LinkClient::connect(test_kit::start_app(bed().installed_.path(), bed().socket(), bed().dir() + "/" + name), 0);
  return c ? std::move(*c) : nullptr;
}

std::optional<counters::Table> counters_of(bridge::LinkClient& c) {
  if (!c.send(frame::Kind::counters, "")) return std::nullopt;
  auto f = c.receive();
  return f && f->kind == frame::Kind::counters ? counters::decode(f->payload) : std::nullopt;
}

// A fresh filter counts the bytes of each process for a reader that asks
// every second and, in the second case, another that asked once and stopped
// (an app stopped): 70,000 processes, each sending one datagram and ending
// at once, more than the kernel's table of processes holds, then one that
// sends 1,000,000 bytes. The filter's resident memory steady (the readers
// connected), its peak, after, and whether the reader that asks was told of
// the last one's bytes. A pass shorter than a second (as the tests run it)
// floods 2,000 processes only: it shows that the benchmark runs.
void BM_FloodMemoryOfShortProcesses(benchmark::State& state) {
  set_up(state, Mode::off);
  const bool stopped = state.range(0) != 0;
  double steady = 0, peak = 0, after = 0, counted = 0;
  for (auto _ : state) {
    if (!bed().filtered(true)) return state.SkipWithError("the filter did not start");
    App app;
    auto reader = counters_reader("reader.sock");
    auto stalled = stopped ? counters_reader("stalled.sock") : nullptr;
    if (!app.connect() || !reader || !counters_of(*reader) || (stopped && (!stalled || !counters_of(*stalled))))
      return state.SkipWithError("no readers");
    steady = rss_mib(bed().pid());
    reset_peak(bed().pid());
    std::mutex m;
    std::condition_variable cv;
    bool flooded = false;
    std::thread asks([&] {
      std::unique_lock lock(m);
      while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return flooded; })) {
        lock.unlock();
        counters_of(*reader);
        lock.lock();
      }
    });
    bool ok = short_processes(phase_seconds < 1 ? 2000 : 70000);
    pid_t marker = transfer(1'000'000);
    {
      std::lock_guard lock(m);
      flooded = true;
    }
    cv.notify_all();
    asks.join();
    auto table = counters_of(*reader);
    peak = peak_mib(bed().pid());
    after = rss_mib(bed().pid());
    if (!ok || marker < 0 || !table) return state.SkipWithError("the flood failed");
    counted = std::any_of(table->begin(), table->end(), [&](const auto& p) { return p.pid == marker && p.sent >= 1'000'000; });
    bed().filtered(false);  // the next repetition meets a fresh filter
  }
  state.counters["steady_MiB"] = steady;
  state.counters["peak_MiB"] = peak;
  state.counters["after_MiB"] = after;
  state.counters["peak_per_steady"] = peak / steady;
  state.counters["last_counted"] = counted;
  state.SetLabel(stopped ? "a reader stopped" : "every reader asks");
}
BENCHMARK(BM_FloodMemoryOfShortProcesses)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

// The service manager's side of the notify socket: a datagram socket at
// the bed's path, bound while it lives.
class Manager {
 public:
  Manager() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", bed().notify().c_str());
    ::unlink(a.sun_path);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Manager() {
    ::close(fd_);
    ::unlink(bed().notify().c_str());
  }
  bool ok() const { return bound_; }
  // Whether "READY=1" came within `ms` milliseconds.
  bool ready_within(int ms) {
    pollfd p{fd_, POLLIN, 0};
    char text[256];
    ssize_t n = ::poll(&p, 1, ms) == 1 ? ::recv(fd_, text, sizeof text, 0) : -1;
    return n > 0 && std::string_view(text, static_cast<size_t>(n)) == "READY=1";
  }

 private:
  int fd_;
  bool bound_ = false;
};

// A start of the filter with filtering on, as after a reboot, with no list
// stored (0) or a million-name list (1): the time from its start until it
// serves (its stored setting, rules and list in force) and until it tells
// the service manager it is ready (-1 when it never does), the processor
// time it and the programs it ran took by then, and its resident peak
// meanwhile.
void BM_StartWithStoredList(benchmark::State& state) {
  set_up(state, Mode::off);
  const bool names = state.range(0) == 1;
  for (const char* stored : {"/blocklist.json", "/blocklist.bin"}) std::filesystem::remove(bed().state() + stored);
  if (names) {
    std::ofstream list(bed().state() + "/blocklist.json");
    list << "[";
    bool first = true;
    for (const std::string& name : million_names(true)) list << (std::exchange(first, false) ? "\"" : ",\"") << name << "\"";
    list << "]";
  }
  // The first start stores the list again in the form the later ones read.
  if (names && (!bed().filtered(Mode::bpf) || !bed().filtered(false))) return state.SkipWithError("the filter did not start");
  Manager manager;
  if (!manager.ok()) return state.SkipWithError("no notify socket");
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = clock::now();
    if (!bed().filtered(Mode::bpf)) return state.SkipWithError("the filter did not start");
    auto serving = clock::now();
    bool ready = manager.ready_within(2000);
    auto seconds = [&](clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    state.counters["to_serving_s"] = seconds(serving);
    state.counters["to_ready_s"] = ready ? seconds(clock::now()) : -1;
    state.counters["cpu_to_ready_s"] = cpu_seconds(bed().pid());
    state.counters["peak_MiB"] = peak_mib(bed().pid());
    bed().filtered(false);
  }
  for (const char* stored : {"/blocklist.json", "/blocklist.bin"}) std::filesystem::remove(bed().state() + stored);
}
BENCHMARK(BM_StartWithStoredList)
    ->ArgName("million_names")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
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
