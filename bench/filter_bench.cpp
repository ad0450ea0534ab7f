// The filter daemon's hot paths: refusing hostile rules tables, the decision
// with a million-name block list, new flows decided on several threads at
// once, the block list's memory, taking a new block list and starting with
// a stored one, the first look-up of a new process, and the report tick.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>

#include "extension/filter.h"
#include "extension/simulated.h"
#include "framework/executor.h"

using namespace PurlowFilter;

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr int kNames = 100000;  // the sanitized build's short pass only checks that it runs
#else
constexpr int kNames = 1000000;
#endif

std::string name(int i) { return "ads" + std::to_string(int64_t{i} * 7919 % 1000003) + ".tracker" + std::to_string(i % 97) + ".example"; }

// The block list JSON of a million names, built once.
const std::string& million() {
  static const std::string text = [] {
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back(name(i));
    std::sort(names.begin(), names.end());
    std::string out = "[";
    for (const auto& n : names) out += (out.size() > 1 ? ",\"" : "\"") + n + "\"";
    return out + "]";
  }();
  return text;
}

class NoIdentity final : public CodeIdentity {
 public:
  std::optional<Code> lookup(std::string_view) override { return Code{"/usr/bin/app", "", "", false, false, false}; }
};

class Sink final : public Client {
 public:
  size_t bytes = 0;
  void events(std::string_view b) override { bytes += b.size(); }
};

// A started filter over a temporary folder, on a manual loop.
struct Bench {
  std::string path = [] {
    char t[] = "/tmp/purlow-bench-XXXXXX";
    return std::string(mkdtemp(t));
  }();
  Folder folder{path + "/state"};
  fw::ManualLoop loop;
  NoIdentity identity;
  std::shared_ptr<Filter> filter = std::make_shared<Filter>(folder, loop, identity);

  Bench() { filter->start(std::weak_ptr<Provider>()); }
  ~Bench() { std::filesystem::remove_all(path); }
};

// Hostile tables a peer may send: a 64 MiB "[[[…]]]" and an object nested a
// hundred thousand deep under an unknown key. Both must be refused quickly
// and without a large heap; the first benchmark, so that the growth of the
// process's peak is this one's.
void BM_HostileRules(benchmark::State& state) {
  const size_t brackets = 32u << 20;
  std::string arrays = std::string(brackets, '[') + std::string(brackets, ']');
  std::string objects = R"({"apps":{},"x":)";
  for (int i = 0; i < 100000; ++i) objects += R"({"x":)";
  objects += "1" + std::string(100001, '}');
  const std::string& doc = state.range(0) == 0 ? arrays : objects;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    auto rules = Rules::decode(doc);
    if (rules) state.SkipWithError("a hostile table was taken");
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1e3;
}
BENCHMARK(BM_HostileRules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Decide(benchmark::State& state) {
  auto blocked = Blocklist::decode(million());
  auto rules = Rules::decode(R"({"apps":{"Mail":{"hosts":{"tracker.example":false}},"Music":{"any":false,"hosts":{}}},"known":["Mail","Music","Purlow"]})");
  std::vector<std::string> hosts;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) {
    int n = static_cast<int>(rng() % kNames);
    // Half the connections go to listed names (found at the host or a parent), half to others.
    hosts.push_back(i % 2 ? "cdn." + name(n) : "www" + std::to_string(n) + ".example.org");
  }
  // The figures of all calls, and of those to listed and to other names apart.
  std::vector<double> ns, kind[2];
  ns.reserve(1 << 20);
  for (auto& k : kind) k.reserve(1 << 19);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& h = hosts[i & 4095];
    auto t0 = std::chrono::steady_clock::now();
    Decision d = decide(*rules, *blocked, "Browser", h, std::string_view("93.184.216.34"), false);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(d);
    if (ns.size() < (1u << 20)) {
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      kind[i & 1].push_back(ns.back());
    }
    ++i;
  }
  auto at = [](std::vector<double>& v, size_t percent) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() * percent / 100];
  };
  state.counters["median_ns"] = at(ns, 50);
  state.counters["p99_ns"] = at(ns, 99);
  state.counters["median_listed_ns"] = at(kind[1], 50);
  state.counters["median_other_ns"] = at(kind[0], 50);
}
BENCHMARK(BM_Decide);

// New flows of known programs decided by several packet threads at once
// against the million-name block list: the decision takes no lock, only the
// bookkeeping after it does.
void BM_NewFlows(benchmark::State& state) {
  static Bench* b = nullptr;
  if (state.thread_index() == 0) {
    b = new Bench;
    b->filter->setBlocklist(million());
    b->filter->setRules(R"({"apps":{"app":{"hosts":{"mail.example.org":true}}},"known":["app"]})");
  }
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
  std::vector<Flow> flows;
  for (FlowId i = 0; i < 4096; ++i) {
    int n = static_cast<int>(rng() % kNames);
    Flow& f = flows.emplace_back();
    f.id = (static_cast<FlowId>(state.thread_index()) << 32) + i;
    f.token = std::string(1, 't');
    f.remote = Endpoint{"93.184.216.34", "443"};
    f.remote_hostname = i % 2 ? "cdn." + name(n) : "www" + std::to_string(n) + ".example.org";
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(b->filter->newFlow(flows[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete b;
    b = nullptr;
  }
}
BENCHMARK(BM_NewFlows)->ThreadRange(1, 4)->UseRealTime();

void BM_BlocklistMemory(benchmark::State& state) {
  const std::string& text = million();
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    auto b = Blocklist::decode(text);
    size_t heap = mallinfo2().uordblks - before;
    state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["held_MB"] = static_cast<double>(b->memory()) / 1e6;
    state.counters["heap_MB"] = static_cast<double>(heap) / 1e6;
    state.counters["heap_per_json"] = static_cast<double>(heap) / static_cast<double>(text.size());
    state.counters["names"] = static_cast<double>(b->size());
  }
}
BENCHMARK(BM_BlocklistMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Decode, store and swap in: what the service does per list.
void BM_SetBlocklist(benchmark::State& state) {
  const std::string& text = million();
  Bench b;
  for (auto _ : state) b.filter->setBlocklist(text);
}
BENCHMARK(BM_SetBlocklist)->Unit(benchmark::kMillisecond);

// A start with the million-name list stored, as after a reboot: the filter's
// own part of it, from the stored file to the list in force.
void BM_StartWithStoredList(benchmark::State& state) {
  Bench b;
  b.filter->setBlocklist(million());
  for (auto _ : state) {
    state.PauseTiming();
    auto filter = std::make_shared<Filter>(b.folder, b.loop, b.identity);
    state.ResumeTiming();
    filter->start(std::weak_ptr<Provider>());
    state.PauseTiming();
    if (filter->blocked_names() != static_cast<size_t>(kNames)) state.SkipWithError("the stored list was not taken");
    filter.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartWithStoredList)->Unit(benchmark::kMillisecond);

// The first look-up of a process: `pending` at once, then the answer once the
// identity has examined it; on a thread of its own (1) or on the asking
// thread (0, the work alone). The difference is the hop a new process's
// first connection waits for.
void BM_NewProcessLookUp(benchmark::State& state) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string token = process_token(getpid()).value_or("");
  std::string none = std::filesystem::temp_directory_path() / "purlow-bench-none";
  IdentityFiles files{none, none};
  fw::Background thread(1, "bench-identify");
  Hasher worker = [&](std::function<void()> job) {
    if (state.range(0)) thread.run(std::move(job));
    else job();
  };
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    PackageIdentity identity(std::string(exe, static_cast<size_t>(std::max<ssize_t>(n, 0))), getegid(), files, worker);
    bool ready = false;
    identity.when_ready([&] {
      std::lock_guard lock(m);
      ready = true;
      cv.notify_one();
    });
    if (identity.lookup(token)->pending) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return ready; });
    }
    thread.wait_idle();  // the job has let go of the identity
    if (identity.lookup(token)->pending) state.SkipWithError("no answer once ready");
  }
}
BENCHMARK(BM_NewProcessLookUp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One report tick with 10,000 tracked flows, each with new bytes since the last.
void BM_ReportTick(benchmark::State& state) {
  Bench b;
  auto& filter = b.filter;
  auto sink = std::make_shared<Sink>();
  filter->accept(sink);
  for (FlowId id = 0; id < 10000; ++id) {
    Flow f;
    f.id = id;
    f.token = "t";
    f.remote = Endpoint{"10.0." + std::to_string(id / 256) + "." + std::to_string(id % 256), "443"};
    f.remote_hostname = "host" + std::to_string(id) + ".example.com";
    filter->newFlow(f);
  }
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    total += 1000;
    for (FlowId id = 0; id < 10000; ++id) filter->report(Report{Report::Event::statistics, id, total, total / 2});
    state.ResumeTiming();
    filter->tick();
  }
  state.counters["event_KB"] = static_cast<double>(sink->bytes) / static_cast<double>(state.iterations()) / 1e3;
}
BENCHMARK(BM_ReportTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
